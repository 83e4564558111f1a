// Arbitrary line speeds through the Linux termios2 interface (TCGETS2 and
// TCSETS2 with BOTHER), for LineSpeed. The kernel header that defines them
// clashes with <termios.h>, so the calls live in a file of their own and
// this header includes neither.
#pragma once

#include <cstdint>

namespace vorbex::platform::line {

// Sets both directions of terminal `fd` to `bitsPerSecond`; false with
// errno set on failure.
bool SetArbitrarySpeed(int fd, std::uint32_t bitsPerSecond);
// The output speed in bits per second the kernel keeps for terminal `fd`
// (whatever way it was set); 0 when it cannot be read.
std::uint32_t ReadArbitrarySpeed(int fd);

}  // namespace vorbex::platform::line
