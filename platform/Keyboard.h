// The keyboard that the program uses: keys from the terminal or standard
// input on the host, scripted keys in tests.
#pragma once

#include <cstdint>

namespace vorbex::platform {

// A key without a character code reads as 0, then its scan code.
bool KeyAvailable();
std::uint8_t ReadKeyCode();  // waits for a key

}  // namespace vorbex::platform
