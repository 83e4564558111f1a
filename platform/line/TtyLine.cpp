#include "platform/line/TtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Environment.h"

namespace vorbex::platform::line {

namespace {

constexpr int kUartTransmitFifo = 16;
constexpr std::uint32_t kBitsPerCharacter = 10;  // start, 8 data, stop
constexpr std::uint32_t kAssumedBitsPerSecond = 9600;
constexpr std::uint64_t kDrainLimitMicros = 2'000'000;
constexpr std::uint64_t kDrainPollMicros = 10'000;

struct SpeedEntry {
  speed_t speed;
  std::uint32_t bitsPerSecond;
};

constexpr SpeedEntry kSpeeds[] = {
    {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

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

}  // namespace

std::uint32_t SpeedToBitsPerSecond(speed_t speed) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.speed == speed) return entry.bitsPerSecond;
  }
  return 0;
}

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios original{};
  if (::tcgetattr(fd, &original) != 0) {
    ::close(fd);
    return nullptr;
  }
  int modemLines = 0;
  const bool hasModemLines = ::ioctl(fd, TIOCMGET, &modemLines) == 0;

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
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TtyLine>(new TtyLine(fd, original, hasModemLines));
}

TtyLine::TtyLine(int fd, const termios& original, bool hasModemLines)
    : fd_(fd), original_(original), hasModemLines_(hasModemLines) {
  termios current{};
  ::tcgetattr(fd_, &current);
  bitsPerSecond_ = SpeedToBitsPerSecond(::cfgetospeed(&current));
  const std::uint32_t pace = bitsPerSecond_ != 0 ? bitsPerSecond_ : kAssumedBitsPerSecond;
  characterMicros_ = (std::uint64_t{kBitsPerCharacter} * 1'000'000 + pace - 1) / pace;
}

TtyLine::~TtyLine() {
  if (watching_) Env().WatchDescriptor(fd_, 0);
  DrainOutput();
  termios restore = original_;
  restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  ::tcsetattr(fd_, TCSANOW, &restore);
  ::close(fd_);
}

void TtyLine::DrainOutput() {
  if (hungUp_) return;
  if (!hasModemLines_) {
    // A pseudo-terminal's far side reads what was written from its own
    // buffer, which closing our side does not discard; the last character
    // times still run out first, so the far end gets them as paced.
    const std::uint64_t now = Env().NowMicros();
    if (transmitFreeAt_ > now) Env().WaitUntil(transmitFreeAt_);
  }
  const std::uint64_t limit = Env().NowMicros() + kDrainLimitMicros;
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
  // A hung-up descriptor polls ready for ever; stop waking waits with it.
  if (watching_) {
    Env().WatchDescriptor(fd_, 0);
    watching_ = false;
  }
}

bool TtyLine::HungUp() {
  if (hungUp_) return true;
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) NoteHangUp();
  return hungUp_;
}

std::size_t TtyLine::Receive(std::span<std::uint8_t> into) {
  if (hungUp_ || into.empty()) return 0;
  const ssize_t got = ::read(fd_, into.data(), into.size());
  if (got > 0) return static_cast<std::size_t>(got);
  // A terminal that has been hung up reads as end of file (or EIO); with no
  // data waiting a non-blocking read fails with EAGAIN instead.
  if (got == 0 || errno == EIO) NoteHangUp();
  return 0;
}

void TtyLine::SetReceiveInterest(bool wanted) {
  wanted = wanted && !hungUp_;
  if (wanted == watching_) return;
  watching_ = wanted;
  Env().WatchDescriptor(fd_, wanted ? POLLIN : 0);
}

bool TtyLine::CanAccept() {
  if (hungUp_) return true;  // nothing can be carried; the carrier is gone
  if (hasModemLines_) return OutputQueued() < kUartTransmitFifo;
  return Env().NowMicros() >= transmitFreeAt_;
}

std::size_t TtyLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (hungUp_) return bytes.size();  // the far side is gone; nothing reaches it
  const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
  if (written <= 0) {
    if (written < 0 && errno == EIO) NoteHangUp();
    return 0;
  }
  if (!hasModemLines_) {
    const std::uint64_t now = Env().NowMicros();
    transmitFreeAt_ = std::max(now, transmitFreeAt_) + characterMicros_ * static_cast<std::uint64_t>(written);
  }
  return static_cast<std::size_t>(written);
}

ModemInputs TtyLine::Inputs() {
  if (hasModemLines_) {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return {};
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
  const std::uint64_t now = Env().NowMicros();
  if (hasModemLines_) {
    const int queued = OutputQueued();
    if (queued < kUartTransmitFifo) return 0;
    return now + characterMicros_ * static_cast<std::uint64_t>(queued - kUartTransmitFifo + 1);
  }
  return transmitFreeAt_ > now ? transmitFreeAt_ : 0;
}

}  // namespace vorbex::platform::line
