// Kept apart from <termios.h>: <asm/termbits.h> defines its own termios.
#include "platform/line/ArbitrarySpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vorbex::platform::line {

bool SetArbitrarySpeed(int fd, std::uint32_t bitsPerSecond) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return false;
  // The input speed's field sits above the output's; BOTHER in both says
  // "take the rate from c_ispeed and c_ospeed".
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = bitsPerSecond;
  settings.c_ospeed = bitsPerSecond;
  return ::ioctl(fd, TCSETS2, &settings) == 0;
}

std::uint32_t ReadArbitrarySpeed(int fd) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

}  // namespace vorbex::platform::line
