// The kernel's console list against device paths and numbers: lists as
// /proc/consoles shows them on a PC with a serial console, a virtual
// terminal console, a board's UART and a network console.
#include "platform/line/SystemConsole.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <string>

namespace vorbex::platform::line {
namespace {

constexpr const char* kSerialConsole = "ttyS0                -W- (EC p a)    4:64\n";
constexpr const char* kBoth =
    "tty0                 -WU (E  p  )    4:7\n"
    "ttyS0                -W- (EC p a)    4:64\n";
constexpr const char* kBoard = "ttyAMA0              -W- (EC p a)  204:64\n";
constexpr const char* kNetwork = "netcon0              -W- (E     )\n";

TEST(SystemConsole, ListedNameOrNumberOrTheConsoleDeviceItself) {
  struct Case {
    const char* consoles;
    const char* path;
    dev_t number;
    bool console;
  };
  for (const Case& c : {
           Case{kSerialConsole, "/dev/ttyS0", ::makedev(4, 64), true},
           Case{kSerialConsole, "/dev/ttyS1", ::makedev(4, 65), false},
           Case{kSerialConsole, "/dev/ttyUSB0", ::makedev(188, 0), false},
           // Another node for the same device: its number tells.
           Case{kSerialConsole, "/dev/myserial", ::makedev(4, 64), true},
           Case{kSerialConsole, "/dev/pts/3", ::makedev(136, 3), false},
           // The virtual terminal console is listed as tty0 with the number
           // of the terminal in front.
           Case{kBoth, "/dev/tty0", ::makedev(4, 0), true},
           Case{kBoth, "/dev/tty7", ::makedev(4, 7), true},
           Case{kBoth, "/dev/tty1", ::makedev(4, 1), false},
           Case{kBoth, "/dev/ttyS0", ::makedev(4, 64), true},
           Case{kBoard, "/dev/ttyAMA0", ::makedev(204, 64), true},
           Case{kBoard, "/dev/ttyS0", ::makedev(4, 64), false},
           Case{kNetwork, "/dev/pts/0", ::makedev(136, 0), false},
           Case{"", "/dev/console", ::makedev(5, 1), true},
           Case{"", "/dev/ttyS0", ::makedev(4, 64), false},
           Case{"ttyS0 -W- (EC p a) 4:\nbogus\n\n", "/dev/ttyS1", ::makedev(4, 0), false},
       }) {
    EXPECT_EQ(ListedAsConsole(c.consoles, c.path, c.number), c.console)
        << c.path << " against " << c.consoles;
  }
}

}  // namespace
}  // namespace vorbex::platform::line
