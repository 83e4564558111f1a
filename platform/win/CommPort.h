// One opened COM device as ComPortLine uses it: the few Win32 serial calls
// it needs, behind an interface so that the line's logic can be tested
// with a port double that acts as Windows does where wine cannot (carrier,
// CTS, event-driven waits). Win32CommPort is the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Environment.h"
#include "platform/line/LineBackend.h"

namespace vorbex::platform::win {

class CommPort {
 public:
  virtual ~CommPort() = default;

  // ClearCommError: the bytes waiting in the driver both ways (clearing
  // any line error on the way); nullopt when the port has failed (a USB
  // adapter pulled out).
  struct Queues {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
  };
  virtual std::optional<Queues> QueryQueues() = 0;
  // Reads up to into.size() bytes, which must be no more than QueryQueues
  // reported waiting, so that the read never waits; nullopt on failure.
  virtual std::optional<std::size_t> Read(std::span<std::uint8_t> into) = 0;

  // Starts writing `bytes` (copied); false when the port failed. While a
  // write is under way no other may start.
  virtual bool StartWrite(std::span<const std::uint8_t> bytes) = 0;
  enum class WriteState { Idle, Pending, Failed };
  virtual WriteState PollWrite() = 0;
  // Waits at most `millis` for the write under way; true once none is.
  virtual bool FinishWrite(std::uint32_t millis) = 0;

  // GetCommModemStatus; nullopt when the port refuses it (wine on a
  // pseudo-terminal: error 50).
  virtual std::optional<line::ModemInputs> ModemStatus() = 0;
  // EscapeCommFunction for DTR and RTS; false when refused.
  virtual bool SetOutputs(bool dtr, bool rts) = 0;

  // Event-driven waits: WaitCommEvent for arriving bytes and a changed
  // carrier, CTS or DSR, overlapped on an event that the environment's
  // wait can watch.
  enum class EventState { Pending, Fired, Refused };
  // Starts a wait; Refused when the port will not wait for events.
  virtual EventState ArmEvent() = 0;
  virtual EventState PollEvent() = 0;
  virtual HostHandle EventHandle() const = 0;
  // A periodic timer (signalled every `micros`) for a port that refuses
  // events, so that a wait still ends to look at the port.
  virtual HostHandle PollTimer(std::uint32_t micros) = 0;

  // The speed and format the port has (never changed).
  virtual line::LineSettings Settings() = 0;
};

}  // namespace vorbex::platform::win
