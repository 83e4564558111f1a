// A serial line on a pseudo-terminal slave, which has no modem lines.
//
// DCD, CTS and DSR count as on while the far side (the master) is open.
// Its hang-up, a lost carrier for good, shows as a failed read (which a
// wait that ended on POLLHUP leads to at once) or, when nothing has been
// read for a while, in a poll() made at most once a millisecond.
//
// A pseudo-terminal reports no output queue, so the transmitter is paced
// by the TransmitSchedule alone, at the device's termios speed: it takes
// bytes while fewer than its depth wait (kTransmitDepth, or as many as
// kTransmitAheadNanos of line time at a speed where that is more, up to
// kMostTransmitDepth), and once full takes more only at the wake level,
// which is when a program polling it is woken. The wake level covers
// kTransmitWakeNanos: the program's wake and the kernel's hand-over of
// what it writes then to the far side, so that the line does not run dry
// before the refill reaches it. While its descriptor is watched it
// promises no change of its own for a while (NextChangeMicros): anything
// that could change makes the descriptor ready and ends the wait. Closing
// lets the last character times run out, so that the far end gets the last
// bytes as paced; output is never flushed.
#pragma once

#include <memory>

#include "platform/line/TerminalLine.h"

namespace vorbex::platform::line {

class PtyLine final : public TerminalLine {
 public:
  // `device` must be a pseudo-terminal (not TerminalDevice::IsSerialPort).
  // Bytes its transmitter takes ahead of the line: at least kTransmitDepth,
  // at a high speed as many as kTransmitAheadNanos of line time holds.
  static constexpr std::size_t kTransmitDepth = 64;
  // The line time that 64 characters take at 115200: the same stretch at
  // higher speeds, so that a late wake rarely finds the line dry and each
  // wake moves more.
  static constexpr std::size_t kMostTransmitDepth = 512;
  static constexpr std::uint64_t kTransmitAheadNanos = 5'600'000;
  // The backlog at which a full transmitter takes bytes again.
  static constexpr std::uint64_t kTransmitWakeNanos = 200'000;

  explicit PtyLine(std::unique_ptr<TerminalDevice> device);
  ~PtyLine() override;

  ModemInputs Inputs() override;
  void SetOutputs(bool, bool) override {}

 private:
  std::uint64_t OwnNextChangeMicros() override;
  bool TransmitterFull(std::uint64_t nowNanos) override { return Schedule().Full(nowNanos); }
  void NoteLineAlive() override;
  void NoteWaitOver(ProgramMoment moment) override;
  void AwaitLastCharacters(std::uint64_t limitMicros) override;
  bool FarSideGone();

  // The last look at the line that found it there, by the line's clock.
  bool lineSeen_ = false;
  std::uint64_t lineSeenAtMicros_ = 0;
};

}  // namespace vorbex::platform::line
