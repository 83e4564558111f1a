// The console's key events as the PC's keys, by virtual-key code.
#include "platform/win/ConsoleKeys.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace vorbex::platform::win {
namespace {

using Codes = std::vector<std::uint8_t>;

// The queue starts empty, so the result is just what this one event appended, in the order a
// reader would take it.
Codes CodesOf(const ConsoleKey& key) {
  std::deque<std::uint8_t> keys;
  AppendPcKey(key, keys);
  return {keys.begin(), keys.end()};
}

// The virtual-key code is tried first and the character only when it names no special key. So Esc
// gives 27 with or without its character, while Ctrl-X, whose key 'X' is in neither table, passes
// its character 24 through.
TEST(ConsoleKeys, KeysAreToldByTheirVirtualKeyCode) {
  struct Case {
    const char* name;
    ConsoleKey key;
    // Keys without a character give 0 and then the scan code, as F10 does with 59 + 9 = 68. An
    // empty list means the event must add nothing.
    Codes codes;
  };
  const Case cases[] = {
      // Wine gives Esc with character 0.
      {"Esc without a character", {true, VK_ESCAPE, 0, 1}, {27}},
      {"Esc with its character", {true, VK_ESCAPE, 27, 1}, {27}},
      {"Enter", {true, VK_RETURN, 13, 1}, {13}},
      {"Backspace", {true, VK_BACK, 0, 1}, {8}},
      {"F1", {true, VK_F1, 0, 1}, {0, 59}},
      {"F10", {true, VK_F10, 0, 1}, {0, 68}},
      {"F12", {true, VK_F12, 0, 1}, {0, 134}},
      {"Up", {true, VK_UP, 0, 1}, {0, 72}},
      {"Page Down", {true, VK_NEXT, 0, 1}, {0, 81}},
      {"Delete", {true, VK_DELETE, 0, 1}, {0, 83}},
      {"a letter", {true, 'A', u'a', 1}, {'a'}},
      {"Ctrl-X", {true, 'X', 24, 1}, {24}},
      {"a character of code page 437", {true, 0xDE, u'\u00e9', 1}, {0x82}},
      {"a character code page 437 lacks", {true, 'E', u'\u20ac', 1}, {}},
      {"Shift alone", {true, VK_SHIFT, 0, 1}, {}},
      {"a key going up", {false, VK_ESCAPE, 0, 1}, {}},
      {"a repeated key", {true, VK_LEFT, 0, 2}, {0, 75, 0, 75}},
  };
  for (const Case& c : cases) EXPECT_EQ(CodesOf(c.key), c.codes) << c.name;
}

}  // namespace
}  // namespace vorbex::platform::win
