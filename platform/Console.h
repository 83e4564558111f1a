// The text console that the program uses (the keyboard and the clock are
// in Keyboard.h and Clock.h).
//
// The screen is an 80x25 video memory of cells (code page 437 character,
// PC attribute byte) with one active text window. Positions are 1-based
// columns and rows relative to the active window unless a function says
// otherwise. Writes go at the cursor in `TextAttribute()`, wrap at the
// window's right edge, scroll the window at its bottom, and act on CR, LF,
// backspace and bell. The platform shows the video memory: on a terminal as
// ECMA-48 output, otherwise as plain lines, and in tests as readable cells.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorbex::platform {

// Video memory and the active window.
void ResetConsole();  // whole screen becomes the window; video mode read again
void SetTextWindow(int x1, int y1, int x2, int y2);  // screen positions; cursor to (1,1)
struct ScreenPosition {
  int column = 0;
  int row = 0;
};
ScreenPosition WindowExtent();  // screen column and row of the window's lower-right corner
void ClearWindow();             // blanks in TextAttribute(); cursor to (1,1)
void MoveCursor(int x, int y);  // ignored when outside the window
int CursorColumn();
int CursorRow();
void SetHardwareCursor(int column0, int row0);  // 0-based screen position

// Colours: attribute byte = background * 16 + foreground.
void SetForeground(std::uint8_t colour);  // 0-15
void SetBackground(std::uint8_t colour);  // 0-7
std::uint8_t TextAttribute();
void SetTextAttribute(std::uint8_t attribute);

// Checked writes: a failure to write on the console is a run-time fault.
void WriteText(std::string_view text);  // bytes are code page 437 characters
void WriteChar(std::uint8_t character);
void WriteNumber(std::int32_t value, int width);  // decimal, right-aligned; width 0 adds no blanks
void WriteNewLine();

// Switches. Direct video and the BIOS path draw alike; the switch is kept
// because the status window shows it. The break-key and retrace switches
// change nothing: the keyboard never ends the run and a terminal has no
// retrace.
void SetDirectVideo(bool on);
bool DirectVideo();
void SetBreakCheck(bool on);
void SetRetraceWait(bool on);

}  // namespace vorbex::platform

namespace vorbex::platform {

// One cell of the video memory.
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
Cell ReadScreenCell(int column, int row);  // 1-based screen position

}  // namespace vorbex::platform
