// Code page 437, the PC's character set, as Unicode text.
//
// Every byte has a glyph, the control range included (0x01 is a smiling
// face, 0x1B a left arrow), so text converted here never carries a control
// character: 0x00 is shown as a blank and 0xFF as a no-break space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorbex::platform::console {

char32_t Cp437ToUnicode(std::uint8_t character);
// Appends the UTF-8 encoding of the character's glyph.
void AppendUtf8(std::string& out, std::uint8_t character);
// Plain text as UTF-8: '\n' stays a line end, every other byte becomes its
// glyph in UTF-8.
std::string PlainTextToUtf8(std::string_view cp437);

// For output that can show ASCII only: the box-drawing characters become
// '+' (corners and joins), '=' or '-' (double or single horizontals) and
// '|' (verticals), a blank stays a blank (0x00 and 0xFF included), and
// every other glyph beyond ASCII becomes '?'.
char AsciiFor(std::uint8_t character);
// Plain text as ASCII: '\n' stays a line end, every other byte AsciiFor.
std::string PlainTextToAscii(std::string_view cp437);

}  // namespace vorbex::platform::console
