#include "platform/host/TerminalMode.h"

#include <unistd.h>

#include <cerrno>

namespace vorbex::platform::host {

bool TerminalMode::EnterRaw(int fd) {
  Restore();
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  saved_ = mode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (!SetModes(fd, mode)) return false;
  fd_ = fd;
  return true;
}

void TerminalMode::Restore() {
  if (fd_ < 0) return;
  SetModes(fd_, saved_);
  fd_ = -1;
}

// At once, never after the output drains: the output modes are the same in
// both, and a terminal whose output is stopped would hold the exit for ever.
bool TerminalMode::SetModes(int fd, const termios& modes) {
  int result;
  do {
    result = ::tcsetattr(fd, TCSANOW, &modes);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace vorbex::platform::host
