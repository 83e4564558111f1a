// A serial line on a host terminal device: a real serial port (with modem
// lines) or a pseudo-terminal slave (without).
//
// Opening takes the device without making it the controlling terminal and
// puts it in raw mode, keeping the speed (any rate, see LineSpeed), word
// length, parity and stop bits it has; CLOCAL is set so that the kernel leaves the carrier to us, and
// HUPCL is cleared so that DTR stays on after the program ends. Closing
// first hands over and waits (bounded) for written output to leave, then
// puts the original settings back, still without HUPCL. Output is never
// flushed.
//
// The device is taken for this program alone: a non-blocking flock() (a
// second VORBEX, or a terminal program that locks, finds it busy) and, on a
// serial port, TIOCEXCL (no further open() succeeds), cleared at the close.
// A pseudo-terminal gets only the flock: its cable holds the slave open, so
// an exclusive mark left by a killed run would lock out every later one.
//
// Modem lines: a serial port's DCD, CTS, DSR and RI are read (see
// ModemLines, which reads them only when the kernel has seen them change),
// and DTR and RTS driven, through the modem-line ioctls. With the `clocal`
// option DCD, CTS and DSR count as on while the port is open. A
// pseudo-terminal has none: DCD, CTS and DSR count as on while the far side
// (the master) is open. Its hang-up, a lost carrier for good, shows as a
// failed read (which a wait that ended on POLLHUP leads to at once) or, when
// nothing has been read for a while, in a poll() made at most once a
// millisecond.
//
// Transmit pacing follows a schedule of character times (10 bits a byte at
// the device's speed): the transmitter takes bytes while fewer than a UART
// transmit FIFO's worth (16) wait beside the one going out. Once full, it
// takes more only when the backlog has fallen to a wake level of a few
// characters (what covers the delay of a wake-up), and that is when a
// program polling it is woken, so each wake moves nearly a FIFO's worth.
// On a serial port the device's output queue (TIOCOUTQ) has the last word:
// it is asked only when the schedule says the FIFO is down to the wake
// level, and the schedule starts again from what it reports. Written bytes
// are held back (never more than the FIFO's worth) and handed to the kernel
// in one write() when the batch is full, when the first of them has been
// due on the line for a few microseconds without the batch filling up, and
// before every wait, every blocking host call and the close. The process's timer slack
// is set to a microsecond, so that those wakes come on time.
//
// Input is read in chunks into the host buffer of HostInput. The descriptor
// is watched (so that arriving bytes end a sleep) while the UART wants
// bytes, as it stands when a sleep starts. While it is watched, a
// pseudo-terminal promises no change of its own for a while
// (NextChangeMicros): anything that could change makes the descriptor
// ready and ends the wait.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/HostInput.h"
#include "platform/line/LineBackend.h"
#include "platform/line/ModemLines.h"

namespace vorbex::platform::line {

class TtyLine final : public LineBackend {
 public:
  // Null when the device cannot be opened, is busy or is not a terminal;
  // `failure` then says why, for a person.
  static std::unique_ptr<TtyLine> Open(const std::string& path, bool clocal, std::string& failure);
  // The same without options, for a caller that needs no reason.
  static std::unique_ptr<TtyLine> Open(const std::string& path) {
    std::string ignored;
    return Open(path, false, ignored);
  }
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
  void Note(MachineMoment moment) override;

  bool HasModemLines() const { return hasModemLines_; }
  // Written bytes not yet handed to the kernel.
  std::size_t HeldBytes() const { return heldCount_; }

 private:
  static constexpr std::size_t kTransmitFifo = 16;

  TtyLine(int fd, const termios& original, bool hasModemLines, bool clocal);
  bool HungUp();
  void NoteHangUp();
  int OutputQueued() const;
  void DrainOutput();
  std::uint64_t BacklogNanos(std::uint64_t nowNanos) const;
  bool FifoFull(std::uint64_t nowNanos);
  void PassHeldOn(std::uint64_t now);
  void PassHeldOnIfDue();
  void NoteLineSeen();
  void UpdateWatch();

  int fd_;
  termios original_;
  bool hasModemLines_;
  bool clocal_;
  bool hungUp_ = false;
  bool receiveWanted_ = false;
  bool watching_ = false;
  std::uint32_t bitsPerSecond_;
  std::uint64_t characterNanos_;
  std::uint64_t wakeBacklogNanos_;  // where a full transmitter takes bytes again

  // The schedule: when the line will have carried every byte taken so far.
  std::uint64_t transmitFreeAtNanos_ = 0;
  // Serial port: bytes the device's queue was last seen to have room for.
  std::size_t confirmedRoom_ = 0;
  // Pseudo-terminal: the backlog reached the FIFO's size and has not yet
  // fallen to the wake level.
  bool fifoFull_ = false;

  std::array<std::uint8_t, kTransmitFifo> held_{};
  std::size_t heldCount_ = 0;
  std::uint64_t heldDueAtNanos_ = 0;  // when the line starts on the first held byte
  bool writeBlocked_ = false;         // the last write() took less than offered
  bool retryWriteNow_ = false;        // a wait has ended since
  std::uint64_t writeTriedAt_ = 0;

  HostInput input_;

  // Driven by a machine, the backend times everything by the clock reading
  // of the machine's last service or wait, one per register access (a
  // moment old at most, which only makes the transmitter look busier);
  // used on its own it reads the clock at each call.
  std::uint64_t Now();
  bool serviced_ = false;
  int servicesSinceClock_ = 0;
  std::uint64_t now_ = 0;
  // The last looks at the line, by that clock.
  bool lineSeen_ = false;  // pseudo-terminal: seen not hung up at lineSeenAt_
  std::uint64_t lineSeenAt_ = 0;
  DeviceModemLines modemSource_;
  std::optional<ModemLineState> modemLines_;  // serial port without clocal
};

}  // namespace vorbex::platform::line
