// Shows the video memory on a terminal with ECMA-48 sequences.
//
// Principles: the terminal's normal screen is used (not the alternate one),
// so the last lines stay visible after the program ends. The renderer stays
// silent until the program resets the console or puts something on the
// screen; then it clears the terminal once and draws from the top-left
// corner, the rows and columns that fit. After that each Present sends only
// the cells that differ from what the terminal already shows (a shadow copy)
// and the cursor position. Attribute 0x07, the PC's normal grey on black,
// is the terminal's own default colours; other attributes map the PC
// palette onto the 16 terminal colours; without colour (a terminal type
// without colours, NO_COLOR) every cell is drawn in the terminal's default
// colours. Glyphs are code page 437's in UTF-8, or their ASCII stand-ins
// where the locale is not UTF-8. Finish leaves the terminal as a
// shell expects it: colours reset, cursor visible, on the line below the
// drawn content.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/console/Display.h"

namespace vorbex::platform::console {

class TerminalRenderer final : public Display {
 public:
  using Writer = std::function<bool(std::string_view)>;
  TerminalRenderer(Writer writer, int rows, int columns);

  void Present(const ScreenImage& screen) override;
  bool Text(std::string_view) override { return true; }
  void ConsoleReset() override;

  // A new size redraws the whole screen at the next Present.
  void SetSize(int rows, int columns);
  void SetColour(bool on) { colour_ = on; }
  // ASCII stand-ins (Cp437.h AsciiFor) for a terminal whose locale is not UTF-8.
  void SetAsciiGlyphs(bool on) { ascii_ = on; }
  void Finish(const ScreenImage& screen);
  // Hands the terminal over to plain text: colours reset, the drawn screen
  // cleared, the cursor visible at the top-left corner.
  void Leave();

  // The output of one Present, without sending it.
  std::string Render(const ScreenImage& screen);
  std::string FinishSequence(const ScreenImage& screen);

  // The select-graphic-rendition sequence for a PC attribute byte.
  static std::string Sgr(std::uint8_t attribute);

 private:
  Writer writer_;
  int rows_;
  int columns_;
  bool colour_ = true;
  bool ascii_ = false;
  bool active_ = false;
  bool needClear_ = true;
  std::array<Cell, kScreenColumns * kScreenRows> shadow_{};  // what the terminal shows
  int attribute_ = -1;  // attribute in force on the terminal, -1 unknown
  bool positionKnown_ = false;
  int column0_ = 0;  // terminal cursor, 0-based
  int row0_ = 0;
};

}  // namespace vorbex::platform::console
