// A COM port as a line backend, on Windows and under wine.
//
// Input: only what ClearCommError reports waiting is read, so a read never
// waits, whatever the port's time-outs do (on Windows {MAXDWORD,0,0}
// returns at once; wine's overlapped read under the same time-outs never
// completes on an empty queue, and {MAXDWORD,MAXDWORD,C} returns only at
// its deadline). Bytes wait in the line's own buffer while the UART is
// full, so nothing is lost.
//
// Waits: on Windows an overlapped WaitCommEvent (bytes, carrier, CTS, DSR)
// ends the environment's wait when something happens. Wine refuses it (the
// modem-line events fail, and EV_RXCHAR ends at once with error 995 on an
// empty queue): the line then watches a periodic timer instead and looks
// at the port every kPollMicros while the UART wants bytes.
//
// Modem lines: GetCommModemStatus, again when an event says they changed
// and at most every kModemLookMicros otherwise. Wine refuses it with
// error 50: the line then counts as `clocal` (carrier and CTS while the
// port is open), as a pseudo-terminal does on Linux. DTR and RTS go out
// through EscapeCommFunction, which wine refuses as well (ignored).
//
// Output: paced by a TransmitSchedule at the port's speed; the driver's
// output queue (ClearCommError) restarts the schedule where it holds more
// than the schedule thinks (a line held by CTS). Written bytes are held
// back (at most kMostHeld) and go out in one overlapped write when the
// first of them has waited kHoldMicros, when a FIFO's worth is held, and
// before every wait. Closing waits up to two seconds for the last write
// and discards nothing.
//
// A port that fails (ClearCommError, a read or a write refused: a USB
// adapter pulled out) has lost its carrier for good.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/line/LineBackend.h"
#include "platform/line/TransmitSchedule.h"
#include "platform/win/CommPort.h"

namespace vorbex::platform::win {

class ComPortLine final : public line::LineBackend {
 public:
  static constexpr std::uint64_t kPollMicros = 2000;
  static constexpr std::uint64_t kModemLookMicros = 5000;
  static constexpr std::uint64_t kLookMicros = 50;
  static constexpr std::uint64_t kHoldMicros = 50;
  static constexpr std::size_t kMostHeld = 64;
  static constexpr std::uint32_t kDrainMillis = 2000;

  ComPortLine(std::unique_ptr<CommPort> port, bool clocal);
  ~ComPortLine() override;
  ComPortLine(const ComPortLine&) = delete;
  ComPortLine& operator=(const ComPortLine&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  line::ModemInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts) override;
  line::LineSettings Settings() override { return settings_; }
  std::uint64_t NextChangeMicros() override;
  void Note(line::ProgramMoment moment) override;

  bool EventDriven() const { return !eventsRefused_; }
  bool Failed() const { return failed_; }

 private:
  void Fail();
  void Refill(std::uint64_t now);
  void ServiceEvent();
  void UpdateWatch();
  void SendHeld();
  bool WriteUnderWay();

  std::unique_ptr<CommPort> port_;
  bool clocal_;
  line::LineSettings settings_;
  line::TransmitSchedule schedule_;

  std::vector<std::uint8_t> input_;
  std::size_t inputStart_ = 0;
  bool lookNow_ = true;
  std::uint64_t lookedAt_ = 0;

  std::array<std::uint8_t, kMostHeld> held_{};
  std::size_t heldCount_ = 0;
  std::uint64_t heldSince_ = 0;
  bool writing_ = false;
  std::uint64_t queueLookedAt_ = 0;

  bool receiveWanted_ = false;
  bool eventsRefused_ = false;
  HostHandle watched_ = 0;
  bool watching_ = false;

  bool modemRefused_ = false;
  bool modemLookNow_ = true;
  std::uint64_t modemLookedAt_ = 0;
  line::ModemInputs modem_;
  bool outputsKnown_ = false;
  bool dtr_ = false;
  bool rts_ = false;

  bool failed_ = false;
};

}  // namespace vorbex::platform::win
