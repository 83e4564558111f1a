// Line speeds for the whole project: one table from bits per second to the
// termios speed constants and back, and setting and reading a terminal's
// speed at any rate.
//
// A rate the classic table has is set as its constant; any other rate (such
// as 14400 or 250000) is set as an arbitrary rate through the kernel's
// termios2 interface, and a terminal that shows no classic constant is read
// back the same way. Both directions always get the same speed.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace vorbex::platform::line {

// The constant of a rate in the classic table; nullopt for any other rate.
std::optional<speed_t> SpeedConstantOf(std::uint32_t bitsPerSecond);
// Bits per second of a speed constant; 0 for B0 and for anything else the
// table does not have.
std::uint32_t BitsPerSecondOf(speed_t speed);

// Sets both directions of terminal `fd` to `bitsPerSecond` (not 0), keeping
// its other settings. False with errno set when the device refuses.
bool SetLineSpeed(int fd, std::uint32_t bitsPerSecond);
// The output speed of terminal `fd` in bits per second; 0 when it is B0 or
// cannot be read.
std::uint32_t ReadLineSpeed(int fd);

}  // namespace vorbex::platform::line
