// Whether a device is the kernel's console. The console's messages, and on
// many machines a login prompt, go out on that port: a transfer there
// would put its bytes onto the console and take the console's output for
// the other side's replies, so such a port is refused before anything is
// sent on it.
//
// The kernel lists its consoles in /proc/consoles, one a line: the device's
// name under /dev, its flags and its device number ("ttyS0 -W- (EC p a)
// 4:64"). A device is a console when its path is /dev/ plus a listed name,
// when its device number is a listed one (the virtual terminal console is
// listed as tty0 with the number of the terminal in front), or when it is
// /dev/console itself (5:1).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vorbex::platform::line {

inline constexpr const char* kKernelConsoleList = "/proc/consoles";

// `consoles`: the text of a console list; `devicePath` with its links
// resolved, `deviceNumber` its st_rdev.
bool ListedAsConsole(std::string_view consoles, const std::string& devicePath, dev_t deviceNumber);

// The same with the list read from the file `consoleList`.
bool IsSystemConsole(const std::string& devicePath, dev_t deviceNumber,
                     const std::string& consoleList);

}  // namespace vorbex::platform::line
