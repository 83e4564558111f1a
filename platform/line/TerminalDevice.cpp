#include "platform/line/TerminalDevice.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/line/LineSpeed.h"

namespace vorbex::platform::line {
namespace {

constexpr std::uint32_t kAssumedBitsPerSecond = 9600;
// Sleeps of a few character times must end close to their deadline; the
// kernel's default slack of 50 us would leave a fast line idle at each wake.
constexpr unsigned long kTimerSlackNanos = 1000;

constexpr const char* kBusy = "busy: another program is using the port";

CharacterFormat FormatOf(const termios& settings) {
  CharacterFormat format;
  switch (settings.c_cflag & CSIZE) {
    case CS5: format.dataBits = 5; break;
    case CS6: format.dataBits = 6; break;
    case CS7: format.dataBits = 7; break;
    default: format.dataBits = 8; break;
  }
  if ((settings.c_cflag & CSTOPB) != 0) format.stopBits = 2;
  if ((settings.c_cflag & PARENB) != 0) {
    format.parity = (settings.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
  }
  return format;
}

constexpr std::string_view kSerialGroup = "dialout";

// The name of the group `id`; empty when it has none.
std::string GroupName(gid_t id) {
  std::array<char, 1024> buffer{};
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return found->gr_name;
}

std::string ResolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Ends with the descriptor closed and `failure` set; for Open's early exits.
std::unique_ptr<TerminalDevice> Refuse(int fd, std::string& failure, std::string reason) {
  ::close(fd);
  failure = std::move(reason);
  return nullptr;
}

termios RawModeOf(const termios& original) {
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Asks the driver for its low-latency mode (on a USB FTDI adapter a 1 ms
// latency timer in place of 16 ms, which would hold back every short
// answer); true when it was off and the driver turned it on. A driver that
// refuses keeps what it has.
bool TurnOnLowLatency(int fd) {
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0) return false;
  serial.flags |= ASYNC_LOW_LATENCY;
  return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void TurnOffLowLatency(int fd) {
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
  serial.flags &= ~ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &serial);
}

}  // namespace

std::string DescribeOpenFailure(int error, std::string_view deviceGroup) {
  if (error == EACCES || error == EPERM) {
    std::string text = std::strerror(error);
    if (deviceGroup == kSerialGroup) text += "; is the user in the dialout group?";
    return text;
  }
  if (error == EBUSY) return kBusy;
  return std::strerror(error);
}

std::unique_ptr<TerminalDevice> TerminalDevice::Open(const std::string& path, std::string& failure,
                                                     const DeviceClaimPlaces& places) {
  struct stat info {};
  const bool known = ::stat(path.c_str(), &info) == 0;
  UucpLock lock;
  // Claimed before the open, which on a serial port already raises DTR and
  // RTS.
  if (known && S_ISCHR(info.st_mode)) {
    const std::string device = ResolvedPath(path);
    if (IsSystemConsole(device, info.st_rdev, places.consoleList)) {
      failure = kSystemConsoleReason;
      return nullptr;
    }
    if (!lock.Take(device, places.lockDirectory, failure)) return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    failure = DescribeOpenFailure(error, known ? GroupName(info.st_gid) : "");
    return nullptr;
  }
  termios original{};
  if (::tcgetattr(fd, &original) != 0) return Refuse(fd, failure, "not a terminal device");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return Refuse(fd, failure, errno == EWOULDBLOCK ? kBusy : std::strerror(errno));
  }
  int modemLines = 0;
  const bool isSerialPort = ::ioctl(fd, TIOCMGET, &modemLines) == 0;
  if (isSerialPort) ::ioctl(fd, TIOCEXCL);
  const termios raw = RawModeOf(original);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    if (isSerialPort) ::ioctl(fd, TIOCNXCL);
    return Refuse(fd, failure, std::strerror(error));
  }
  ::prctl(PR_SET_TIMERSLACK, kTimerSlackNanos, 0, 0, 0);
  const bool lowLatencyTurnedOn = isSerialPort && TurnOnLowLatency(fd);
  return std::unique_ptr<TerminalDevice>(
      new TerminalDevice(fd, original, isSerialPort, lowLatencyTurnedOn, std::move(lock)));
}

TerminalDevice::TerminalDevice(int fd, const termios& original, bool isSerialPort,
                               bool lowLatencyTurnedOn, UucpLock lock)
    : fd_(fd),
      original_(original),
      isSerialPort_(isSerialPort),
      lowLatencyTurnedOn_(lowLatencyTurnedOn),
      lock_(std::move(lock)) {
  const std::uint32_t speed = ReadLineSpeed(fd_);
  bitsPerSecond_ = speed != 0 ? speed : kAssumedBitsPerSecond;
}

TerminalDevice::~TerminalDevice() {
  termios restore = original_;
  restore.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  ::tcsetattr(fd_, TCSANOW, &restore);
  if (lowLatencyTurnedOn_) TurnOffLowLatency(fd_);
  if (isSerialPort_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

LineSettings TerminalDevice::Settings() const {
  termios current{};
  ::tcgetattr(fd_, &current);
  return LineSettings{bitsPerSecond_, FormatOf(current)};
}

int TerminalDevice::OutputQueued() const {
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

}  // namespace vorbex::platform::line
