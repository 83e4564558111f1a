#include "platform/line/TtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Environment.h"
#include "platform/line/LineSpeed.h"

namespace vorbex::platform::line {
namespace {

constexpr std::uint64_t kBitsPerCharacter = 10;  // start, 8 data, stop
constexpr std::uint32_t kAssumedBitsPerSecond = 9600;
constexpr std::uint64_t kDrainLimitMicros = 2'000'000;
constexpr std::uint64_t kDrainPollMicros = 10'000;
// A program waiting for room in a full transmitter wakes when the backlog
// has fallen to what keeps the line busy over the wake-up's own delay (but
// never less than the character going out), so that each wake moves nearly
// a FIFO's worth of bytes. A short timed sleep here ends 10 to 20 us late.
constexpr std::uint64_t kWakeMarginNanos = 30'000;
constexpr std::uint64_t kLeastWakeBacklogCharacters = 1;
// A program writing a burst hands over a byte every microsecond or so, with
// some bookkeeping between; bytes that could already be on the line wait up
// to this long for more to join them in one write(). Each write to a
// pseudo-terminal wakes a kernel worker, which often takes the writer's
// processor for tens of microseconds: one write per byte or two would
// trickle a block's start out. The batch always goes out when it is full
// and before the program sleeps or blocks in a host call, which is where a
// burst ends.
constexpr std::uint64_t kHoldLimitNanos = 50'000;
// A write that took less than offered is tried again after this long (or
// after a wait), not at every register access.
constexpr std::uint64_t kWriteRetryMicros = 50;
constexpr std::uint64_t kHangUpCheckMicros = 1000;
constexpr int kServicesPerClockReading = 4;
// How far ahead a watched pseudo-terminal promises no change of its own.
constexpr std::uint64_t kQuietLineMicros = 2000;
// Sleeps of a few character times must end close to their deadline; the
// kernel's default slack of 50 us would leave a fast line idle at each wake.
constexpr unsigned long kTimerSlackNanos = 1000;

// The line control register value for a character format.
std::uint8_t LineControlOf(const termios& settings) {
  std::uint8_t lcr = 0;
  switch (settings.c_cflag & CSIZE) {
    case CS5: lcr = 0x00; break;
    case CS6: lcr = 0x01; break;
    case CS7: lcr = 0x02; break;
    default: lcr = 0x03; break;
  }
  if ((settings.c_cflag & CSTOPB) != 0) lcr |= 0x04;
  if ((settings.c_cflag & PARENB) != 0) {
    lcr |= 0x08;
    if ((settings.c_cflag & PARODD) == 0) lcr |= 0x10;
  }
  return lcr;
}

constexpr const char* kBusy = "busy: another program is using the port";

// Why open() failed, with the usual remedy where there is one.
std::string DescribeOpenError(int error) {
  if (error == EACCES || error == EPERM) return std::string(std::strerror(error)) + "; is the user in the dialout group?";
  if (error == EBUSY) return kBusy;
  return std::strerror(error);
}

// Ends with the descriptor closed and `failure` set; for Open's early exits.
std::unique_ptr<TtyLine> Refuse(int fd, std::string& failure, std::string reason) {
  ::close(fd);
  failure = std::move(reason);
  return nullptr;
}

}  // namespace

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& path, bool clocal, std::string& failure) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = DescribeOpenError(errno);
    return nullptr;
  }
  termios original{};
  if (::tcgetattr(fd, &original) != 0) return Refuse(fd, failure, "not a terminal device");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return Refuse(fd, failure, errno == EWOULDBLOCK ? kBusy : DescribeOpenError(errno));
  }
  int modemLines = 0;
  const bool hasModemLines = ::ioctl(fd, TIOCMGET, &modemLines) == 0;
  if (hasModemLines) ::ioctl(fd, TIOCEXCL);

  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | IUCLC | IMAXBEL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    if (hasModemLines) ::ioctl(fd, TIOCNXCL);
    return Refuse(fd, failure, std::strerror(error));
  }
  ::prctl(PR_SET_TIMERSLACK, kTimerSlackNanos, 0, 0, 0);
  return std::unique_ptr<TtyLine>(new TtyLine(fd, original, hasModemLines, clocal));
}

TtyLine::TtyLine(int fd, const termios& original, bool hasModemLines, bool clocal)
    : fd_(fd), original_(original), hasModemLines_(hasModemLines), clocal_(clocal), modemSource_(fd) {
  if (hasModemLines_ && !clocal_) modemLines_.emplace(modemSource_, Env().NowMicros());
  bitsPerSecond_ = ReadLineSpeed(fd_);
  const std::uint64_t pace = bitsPerSecond_ != 0 ? bitsPerSecond_ : kAssumedBitsPerSecond;
  // Rounded up: the schedule never runs ahead of the line.
  characterNanos_ = (kBitsPerCharacter * 1'000'000'000 + pace - 1) / pace;
  const std::uint64_t wakeCharacters = (kWakeMarginNanos + characterNanos_ - 1) / characterNanos_;
  wakeBacklogNanos_ = std::max(wakeCharacters, kLeastWakeBacklogCharacters) * characterNanos_;
}

TtyLine::~TtyLine() {
  if (watching_) Env().WatchDescriptor(fd_, 0);
  DrainOutput();
  termios restore = original_;
  restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  ::tcsetattr(fd_, TCSANOW, &restore);
  if (hasModemLines_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

void TtyLine::DrainOutput() {
  const std::uint64_t limit = Env().NowMicros() + kDrainLimitMicros;
  PassHeldOn(Env().NowMicros());
  while (heldCount_ > 0 && !hungUp_ && Env().NowMicros() < limit) {
    Env().WaitUntil(Env().NowMicros() + kWriteRetryMicros);
    PassHeldOn(Env().NowMicros());
  }
  if (hungUp_) return;
  if (!hasModemLines_) {
    // A pseudo-terminal's far side reads what was written from its own
    // buffer, which closing our side does not discard; the last character
    // times still run out first, so the far end gets them as paced.
    const std::uint64_t freeAt = (transmitFreeAtNanos_ + 999) / 1000;
    if (freeAt > Env().NowMicros()) Env().WaitUntil(std::min(freeAt, limit));
  }
  while (OutputQueued() > 0 && Env().NowMicros() < limit) {
    Env().WaitUntil(Env().NowMicros() + kDrainPollMicros);
  }
}

int TtyLine::OutputQueued() const {
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

void TtyLine::NoteHangUp() {
  if (hungUp_) return;
  hungUp_ = true;
  // Nothing written can reach the far side any more.
  heldCount_ = 0;
  writeBlocked_ = false;
  // A hung-up descriptor polls ready for ever; stop waking waits with it.
  UpdateWatch();
}

std::uint64_t TtyLine::Now() {
  if (!serviced_) now_ = Env().NowMicros();
  return now_;
}

void TtyLine::NoteLineSeen() {
  lineSeen_ = true;
  lineSeenAt_ = now_;
}

bool TtyLine::HungUp() {
  if (hungUp_) return true;
  if (lineSeen_ && Now() - lineSeenAt_ < kHangUpCheckMicros) return false;
  NoteLineSeen();
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) NoteHangUp();
  return hungUp_;
}

std::size_t TtyLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  // Bytes read before a hang-up are still delivered.
  if (!input_.Empty()) return input_.Take(into);
  if (hungUp_ || !input_.ReadDue(Now())) return 0;
  const ssize_t got = input_.Refill(fd_, now_);
  if (got > 0) {
    NoteLineSeen();
    return input_.Take(into);
  }
  // A terminal that has been hung up reads as end of file (or EIO); with no
  // data waiting a non-blocking read fails with EAGAIN instead.
  if (got == 0 || errno == EIO) {
    NoteHangUp();
  } else {
    NoteLineSeen();
  }
  return 0;
}

void TtyLine::UpdateWatch() {
  const bool watch = receiveWanted_ && !hungUp_;
  if (watch == watching_) return;
  watching_ = watch;
  Env().WatchDescriptor(fd_, watch ? POLLIN : 0);
}

void TtyLine::SetReceiveInterest(bool wanted) {
  // Applied before the next sleep: a UART whose buffer fills and is read
  // again within one burst of work would otherwise change the environment's
  // descriptor set twice for every batch that arrives.
  receiveWanted_ = wanted;
}

std::uint64_t TtyLine::BacklogNanos(std::uint64_t nowNanos) const {
  return transmitFreeAtNanos_ > nowNanos ? transmitFreeAtNanos_ - nowNanos : 0;
}

bool TtyLine::FifoFull(std::uint64_t nowNanos) {
  if (heldCount_ >= kTransmitFifo) return true;
  const std::uint64_t backlog = BacklogNanos(nowNanos);
  if (!hasModemLines_) {
    // Once full, the transmitter takes more only when the backlog is down
    // to the wake level, so that each wake of a polling program hands over
    // a batch rather than a byte.
    if (fifoFull_) {
      fifoFull_ = backlog > wakeBacklogNanos_;
    } else {
      fifoFull_ = backlog >= kTransmitFifo * characterNanos_;
    }
    return fifoFull_;
  }
  if (confirmedRoom_ > 0) return false;
  // A UART cannot send faster than its speed: while the schedule says the
  // FIFO is more than half full, the device need not be asked.
  if (backlog > wakeBacklogNanos_) return true;
  const std::size_t queued = static_cast<std::size_t>(std::max(OutputQueued(), 0)) + heldCount_;
  confirmedRoom_ = queued < kTransmitFifo ? kTransmitFifo - queued : 0;
  // The device may be slower than its speed (flow control): the schedule
  // starts again from what it still has to send.
  transmitFreeAtNanos_ = nowNanos + queued * characterNanos_;
  return confirmedRoom_ == 0;
}

bool TtyLine::CanAccept() {
  if (hungUp_) return true;  // nothing can be carried; the carrier is gone
  Now();
  PassHeldOnIfDue();
  return !FifoFull(now_ * 1000);
}

std::size_t TtyLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (hungUp_) return bytes.size();  // the far side is gone; nothing reaches it
  const std::uint64_t nowNanos = Now() * 1000;
  std::size_t taken = 0;
  while (taken < bytes.size() && heldCount_ < kTransmitFifo) {
    const std::uint64_t start = std::max(nowNanos, transmitFreeAtNanos_);
    if (heldCount_ == 0) heldDueAtNanos_ = start;
    held_[heldCount_++] = bytes[taken++];
    transmitFreeAtNanos_ = start + characterNanos_;
    if (confirmedRoom_ > 0) --confirmedRoom_;
  }
  if (heldCount_ == kTransmitFifo) PassHeldOn(now_);
  return taken;
}

void TtyLine::PassHeldOn(std::uint64_t now) {
  if (heldCount_ == 0 || hungUp_) return;
  writeTriedAt_ = now;
  const ssize_t written = ::write(fd_, held_.data(), heldCount_);
  if (written < 0) {
    if (errno == EIO) {
      NoteHangUp();
    } else {
      writeBlocked_ = true;  // EAGAIN: output stopped or the far side is slow
    }
    return;
  }
  const auto count = static_cast<std::size_t>(written);
  std::memmove(held_.data(), held_.data() + count, heldCount_ - count);
  heldCount_ -= count;
  writeBlocked_ = heldCount_ > 0;
}

void TtyLine::PassHeldOnIfDue() {
  if (heldCount_ == 0 || heldDueAtNanos_ + kHoldLimitNanos > now_ * 1000) return;
  if (writeBlocked_ && !retryWriteNow_ && now_ - writeTriedAt_ < kWriteRetryMicros) return;
  retryWriteNow_ = false;
  PassHeldOn(now_);
}

void TtyLine::Note(MachineMoment moment) {
  switch (moment) {
    case MachineMoment::Service:
      serviced_ = true;
      // Register accesses come a fraction of a microsecond apart in a busy
      // loop; one clock reading serves a few of them.
      if (++servicesSinceClock_ >= kServicesPerClockReading) {
        servicesSinceClock_ = 0;
        now_ = Env().NowMicros();
      }
      PassHeldOnIfDue();
      break;
    case MachineMoment::WaitStarts:
      UpdateWatch();
      PassHeldOn(Now());
      break;
    case MachineMoment::WaitEnded:
      now_ = Env().NowMicros();
      input_.LookNow();
      if (modemLines_) modemLines_->NoteWait();
      retryWriteNow_ = true;
      break;
    case MachineMoment::WaitRanOut:
      now_ = Env().NowMicros();
      // A watched descriptor that stayed quiet had nothing to read and was
      // not hung up (that would have ended the wait).
      if (watching_) {
        if (input_.Empty()) input_.NoteQuiet(now_);
        NoteLineSeen();
      }
      if (modemLines_) modemLines_->NoteWait();
      break;
  }
}

ModemInputs TtyLine::Inputs() {
  if (hasModemLines_ && clocal_) return ModemInputs{true, true, true, false};
  if (modemLines_) {
    const int lines = modemLines_->Lines(Now());
    return ModemInputs{(lines & TIOCM_CAR) != 0, (lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0,
                       (lines & TIOCM_RNG) != 0};
  }
  const bool present = !HungUp();
  return ModemInputs{present, present, present, false};
}

void TtyLine::SetOutputs(bool dtr, bool rts) {
  if (!hasModemLines_) return;
  int set = 0;
  int clear = 0;
  (dtr ? set : clear) |= TIOCM_DTR;
  (rts ? set : clear) |= TIOCM_RTS;
  if (set != 0) ::ioctl(fd_, TIOCMBIS, &set);
  if (clear != 0) ::ioctl(fd_, TIOCMBIC, &clear);
}

LineSettings TtyLine::Settings() {
  termios current{};
  ::tcgetattr(fd_, &current);
  return LineSettings{bitsPerSecond_ != 0 ? bitsPerSecond_ : kAssumedBitsPerSecond, LineControlOf(current)};
}

std::uint64_t TtyLine::NextChangeMicros() {
  if (hungUp_) return 0;
  const std::uint64_t now = Now();
  if (heldCount_ > 0 && writeBlocked_) return now + kWriteRetryMicros;
  const std::uint64_t nowNanos = now * 1000;
  const std::uint64_t wakeBacklog = wakeBacklogNanos_;
  if (FifoFull(nowNanos) && BacklogNanos(nowNanos) > wakeBacklog) {
    // Rounded up, so the wake never comes before the room is there.
    return (transmitFreeAtNanos_ - wakeBacklog + 999) / 1000;
  }
  // A watched pseudo-terminal changes nothing on its own: arriving bytes
  // and a hang-up make the descriptor ready, which ends the wait.
  if (!hasModemLines_ && watching_) return now + kQuietLineMicros;
  return 0;
}

}  // namespace vorbex::platform::line
