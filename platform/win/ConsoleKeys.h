// PC keys from the Windows console's key events.
//
// A key goes down as the PC's BIOS would have read it: a character code, or
// 0 and then the scan code for a key that has no character (cursor,
// editing and function keys). The key is told by its virtual-key code, not
// by the character the event carries: the console gives Esc, Enter, Tab and
// Backspace their control characters only sometimes (wine gives Esc with
// character 0), and the character of a key pressed with Alt or Ctrl varies
// with the keyboard layout. Other keys give their character when it is one
// of code page 437's; keys going up, and keys with neither (Shift, Ctrl
// alone), give nothing.
#pragma once

#include <cstdint>
#include <deque>

namespace vorbex::platform::win {

struct ConsoleKey {
  bool down = true;
  std::uint16_t virtualKey = 0;
  char16_t character = 0;  // UTF-16 unit of the event, 0 for none
  std::uint16_t repeat = 1;
};

// Appends the codes of `key` (each repeat once) to `keys`.
void AppendPcKey(const ConsoleKey& key, std::deque<std::uint8_t>& keys);

// The code page 437 byte of a character, 0 when it has none.
std::uint8_t Cp437FromUnicode(char32_t character);

}  // namespace vorbex::platform::win
