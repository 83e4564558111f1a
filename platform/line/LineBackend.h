// What stands behind a UART: the host side of one serial line.
//
// The UART model knows nothing of the host. It asks its backend for bytes
// that have arrived (never more than it has room for, so the rest stay in
// the host's buffer and nothing is lost), asks whether the line can take the
// next byte, hands bytes over with a write that may take fewer than offered,
// and reads and drives the modem lines where the backend has them. A backend
// without modem lines reports what its connection means (a pseudo-terminal
// or a TCP stream: carrier and CTS while the far side is there).
//
// All calls are non-blocking. Time comes from Env().NowMicros().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/tuning/HostSpeedTuning.h"

namespace vorbex::platform::line {

struct ModemInputs {
  bool dcd = false;  // carrier detect
  bool cts = false;  // clear to send
  bool dsr = false;  // data set ready
  bool ri = false;   // ring indicator
  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

// The moments the machine passes on (see platform/tuning/HostSpeedTuning.h).
using tuning::ProgramMoment;

// The speed and character format the device has (never changed by us).
enum class Parity : std::uint8_t { None, Odd, Even };
struct CharacterFormat {
  std::uint8_t dataBits = 8;  // 5 to 8
  Parity parity = Parity::None;
  std::uint8_t stopBits = 1;  // 1 or 2
  friend bool operator==(const CharacterFormat&, const CharacterFormat&) = default;
};
struct LineSettings {
  std::uint32_t bitsPerSecond = 9600;
  CharacterFormat format;
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // Copies bytes that have arrived into `into`; returns how many (0: none).
  virtual std::size_t Receive(std::span<std::uint8_t> into) = 0;
  // Whether the backend should wake waits when bytes arrive. The UART turns
  // this off while its receive buffer is full, so that a full buffer never
  // makes a wait return at once again and again.
  virtual void SetReceiveInterest(bool wanted) = 0;
  // The program expects `bytes` more bytes to come from the device back to
  // back (the rest of a frame; 0: no such run). A backend may then let a
  // wait last until several of them have come instead of ending at each
  // one, as long as the last of them still ends a wait when it arrives.
  virtual void ExpectInput(std::size_t /*bytes*/) {}

  // True when the line could have carried every byte handed over so far
  // (within what a UART's transmit FIFO would hold) and takes the next one.
  virtual bool CanAccept() = 0;
  // Hands bytes over; returns how many the host took (0 when it would block).
  virtual std::size_t Transmit(std::span<const std::uint8_t> bytes) = 0;

  virtual ModemInputs Inputs() = 0;
  virtual void SetOutputs(bool dtr, bool rts) = 0;

  virtual LineSettings Settings() { return {}; }

  // The earliest monotonic time at which something is known to change on its
  // own (the transmitter frees up, a scheduled byte arrives); 0 if unknown.
  // Bounds the idle waits of a program polling a status register.
  virtual std::uint64_t NextChangeMicros() { return 0; }

  // What the program is doing, for a backend that batches its host calls:
  //   Serving: output held back for batching goes on once the line would
  //     have started on it;
  //   AboutToWait: all held output goes to the host;
  //   WokenEarly: a backend that spaces out its looks at the device looks
  //     again at once;
  //   SleptOut: a device watched through the wait had nothing to read and
  //     was not hung up, which counts as a look that found nothing.
  // Busy needs nothing of a line. The default does nothing.
  virtual void Note(ProgramMoment) {}
  // All held output goes to the host, as at AboutToWait, where no sleep
  // follows: a blocking host call of the program's (a file operation), or
  // an answer the program says is whole. A backend whose AboutToWait also
  // readies its descriptors for the sleep need not do that here.
  virtual void HandOverHeld() { Note(ProgramMoment::AboutToWait); }
};

}  // namespace vorbex::platform::line
