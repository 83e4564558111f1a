// A serial line on a host terminal device: a real serial port (with modem
// lines) or a pseudo-terminal slave (without).
//
// Opening takes the device without making it the controlling terminal and
// puts it in raw mode, keeping the speed, word length, parity and stop bits
// it has; CLOCAL is set so that the kernel leaves the carrier to us, and
// HUPCL is cleared so that DTR stays on after the program ends. Closing
// first waits (bounded) for written output to leave, then puts the
// original settings back, still without HUPCL. Output is never flushed.
//
// Modem lines: a serial port's DCD, CTS, DSR and RI are read, and DTR and
// RTS driven, through the modem-line ioctls. A pseudo-terminal has none:
// DCD, CTS and DSR count as on while the far side (the master) is open; its
// hang-up is a lost carrier, for good.
//
// Transmit pacing: on a serial port the device's output queue may hold no
// more than a UART's transmit FIFO; a pseudo-terminal reports no queue, so
// there each byte takes one character time (10 bits) at the device's speed.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/line/LineBackend.h"

namespace vorbex::platform::line {

class TtyLine final : public LineBackend {
 public:
  // Null when the device cannot be opened or is not a terminal.
  static std::unique_ptr<TtyLine> Open(const std::string& path);
  ~TtyLine() override;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  ModemInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts) override;
  LineSettings Settings() override;
  std::uint64_t NextChangeMicros() override;

  bool HasModemLines() const { return hasModemLines_; }

 private:
  TtyLine(int fd, const termios& original, bool hasModemLines);
  bool HungUp();
  void NoteHangUp();
  int OutputQueued() const;
  void DrainOutput();

  int fd_;
  termios original_;
  bool hasModemLines_;
  bool hungUp_ = false;
  bool watching_ = false;
  std::uint32_t bitsPerSecond_;
  std::uint64_t characterMicros_;
  std::uint64_t transmitFreeAt_ = 0;  // pseudo-terminal pacing
};

// Bits per second of a termios speed constant (0 for B0 or unknown).
std::uint32_t SpeedToBitsPerSecond(speed_t speed);

}  // namespace vorbex::platform::line
