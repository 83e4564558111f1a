// A serial line on a real serial port: a tty whose modem lines can be read.
//
// DCD, CTS, DSR and RI are read through the modem-line ioctls (see
// ModemLines, which reads them only when the kernel has seen them change;
// on a driver without change counters ModemLinePoller reads them in a
// thread of its own), and DTR and RTS driven. With the `clocal` option DCD, CTS and DSR count
// as on while the port is open.
//
// The transmitter takes bytes while fewer than a UART transmit FIFO's
// worth (16) wait beside the one going out. The device's output queue
// (TIOCOUTQ) has the last word on that, but it is asked only when the
// schedule of character times says the FIFO is down to the wake level,
// and the schedule starts again from what it reports, so a device slower
// than its speed (flow control) is followed. Closing hands over what is
// held and waits (bounded) for the output queue to empty; output is never
// flushed.
//
// A serial port that hangs up (reads at end of file, or EIO: a USB adapter
// unplugged) is gone for good: its lines read as off from then on, with
// the `clocal` option too, and the one who asked (ReportGoneTo) is told
// once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/ModemLinePoller.h"
#include "platform/line/ModemLines.h"
#include "platform/line/TerminalLine.h"

namespace vorbex::platform::line {

class SerialPortLine final : public TerminalLine {
 public:
  // `device` must be a serial port (TerminalDevice::IsSerialPort).
  SerialPortLine(std::unique_ptr<TerminalDevice> device, bool clocal);
  // The same with the modem lines read from `modemSource` (the device's
  // ioctls when null): a double of an adapter, for measurements.
  SerialPortLine(std::unique_ptr<TerminalDevice> device, bool clocal,
                 std::unique_ptr<ModemLineSource> modemSource);
  ~SerialPortLine() override;

  ModemInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts) override;

  // `report` gets a line for a person when the device goes away.
  void ReportGoneTo(std::function<void(const std::string&)> report) {
    reportGone_ = std::move(report);
  }
  static constexpr const char* kGone = "the device went away (unplugged?)";

 private:
  void NoteHungUp() override;
  // Whether the descriptor says the device has gone (a hang-up), for when
  // its lines read as off.
  bool DeviceGone();

  std::uint64_t OwnNextChangeMicros() override;
  bool TransmitterFull(std::uint64_t nowNanos) override;
  void NoteByteTaken() override;
  void NoteWaitOver(ProgramMoment) override;
  void AwaitLastCharacters(std::uint64_t limitMicros) override;

  bool clocal_;
  // Bytes the device's queue was last seen to have room for.
  std::size_t confirmedRoom_ = 0;
  std::unique_ptr<ModemLineSource> modemSource_;
  std::optional<ModemLineState> modemLines_;  // without clocal
  std::unique_ptr<ModemLinePoller> poller_;   // without clocal, when the driver keeps no counters
  std::function<void(const std::string&)> reportGone_;
};

}  // namespace vorbex::platform::line
