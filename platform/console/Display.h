// The console's platform-internal side: where the video memory is shown,
// and the plain-text stream.
//
// The console keeps the video memory and a plain-text rendering of what the
// program writes. It hands both to one installed Display sink: the video
// memory (with the cursor) at every FlushDisplay, the plain text as it is
// produced (a sink may hold it back until the FlushDisplay). The host installs a terminal renderer
// when standard output is a terminal and a plain-text writer otherwise; the simulated platform may
// install nothing and read the cells and the transcript instead.
//
// Plain text: characters written through WriteText, WriteChar and
// WriteNumber go out as they are (code page 437 bytes); WriteNewLine and a
// line feed end the current line with '\n'; a cursor move to another row
// ends a line that has text on it. Carriage return, backspace and bell add
// nothing to the plain text.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/Console.h"

namespace vorbex::platform::console {

// A picture of the whole screen: cells row by row, and the hardware cursor
// as a 0-based screen position.
struct ScreenImage {
  std::array<Cell, kScreenColumns * kScreenRows> cells{};
  int cursorColumn0 = 0;
  int cursorRow0 = 0;

  const Cell& At(int column0, int row0) const { return cells[row0 * kScreenColumns + column0]; }
  Cell& At(int column0, int row0) { return cells[row0 * kScreenColumns + column0]; }
};

class Display {
 public:
  virtual ~Display() = default;
  // The screen as it is now; called at every FlushDisplay.
  virtual void Present(const ScreenImage& screen) = 0;
  // Plain text as the console produces it (code page 437 bytes, '\n' ends
  // a line). False when the text could not be written (errno tells why);
  // the console then raises the console-write fault once.
  virtual bool Text(std::string_view text) = 0;
  // Writes plain text held back; false as for Text. Called at every
  // FlushDisplay, after Present.
  virtual bool Flush() { return true; }
  // ResetConsole ran: the whole screen is the window again.
  virtual void ConsoleReset() {}
};

// Not owned; nullptr: nothing is shown.
void InstallDisplay(Display* display);

// Hands the current screen to the installed display. Called before every
// wait and at exit.
void FlushDisplay();

// The current screen (video memory and cursor).
const ScreenImage& CurrentScreen();

// The transcript collects the same plain text that goes to the display's
// Text path (code page 437 bytes, lines ended by '\n').
void EnableTranscript(bool on);
std::string Transcript();

}  // namespace vorbex::platform::console
