#include "platform/host/TerminalMode.h"

#include <unistd.h>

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
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return false;
  fd_ = fd;
  return true;
}

void TerminalMode::Restore() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSADRAIN, &saved_);
  fd_ = -1;
}

}  // namespace vorbex::platform::host
