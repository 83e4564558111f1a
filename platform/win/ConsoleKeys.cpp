#include "platform/win/ConsoleKeys.h"

#include <windows.h>

#include "platform/console/Cp437.h"

namespace vorbex::platform::win {

namespace {

// The character code of keys whose code does not depend on the layout.
std::uint8_t ControlKeyCode(std::uint16_t virtualKey) {
  switch (virtualKey) {
    case VK_ESCAPE: return 27;
    case VK_RETURN: return 13;
    case VK_TAB: return 9;
    case VK_BACK: return 8;
    default: return 0;
  }
}

// The PC scan code of a key without a character, 0 if it is none of them.
std::uint8_t ScanCode(std::uint16_t virtualKey) {
  if (virtualKey >= VK_F1 && virtualKey <= VK_F10)
    return static_cast<std::uint8_t>(59 + (virtualKey - VK_F1));
  switch (virtualKey) {
    case VK_F11: return 133;
    case VK_F12: return 134;
    case VK_HOME: return 71;
    case VK_UP: return 72;
    case VK_PRIOR: return 73;
    case VK_LEFT: return 75;
    case VK_CLEAR: return 76;  // the keypad's 5 without Num Lock
    case VK_RIGHT: return 77;
    case VK_END: return 79;
    case VK_DOWN: return 80;
    case VK_NEXT: return 81;
    case VK_INSERT: return 82;
    case VK_DELETE: return 83;
    default: return 0;
  }
}

}  // namespace

std::uint8_t Cp437FromUnicode(char32_t character) {
  if (character > 0 && character < 0x80) return static_cast<std::uint8_t>(character);
  for (int code = 0x80; code <= 0xFF; ++code) {
    if (console::Cp437ToUnicode(static_cast<std::uint8_t>(code)) == character)
      return static_cast<std::uint8_t>(code);
  }
  return 0;
}

void AppendPcKey(const ConsoleKey& key, std::deque<std::uint8_t>& keys) {
  if (!key.down) return;
  for (std::uint16_t i = 0; i < key.repeat; ++i) {
    if (const std::uint8_t code = ControlKeyCode(key.virtualKey); code != 0) {
      keys.push_back(code);
    } else if (const std::uint8_t scan = ScanCode(key.virtualKey); scan != 0) {
      keys.push_back(0);
      keys.push_back(scan);
    } else if (const std::uint8_t character = Cp437FromUnicode(key.character); character != 0) {
      keys.push_back(character);
    }
  }
}

}  // namespace vorbex::platform::win
