// Shows the video memory on a Windows console that refuses VT sequences,
// through the console API: the cells go into the console's buffer as
// CHAR_INFO, whose attribute bits are the PC's own (blue, green, red,
// intensity; background above), so a cell keeps its colours unchanged.
//
// As the terminal renderer does, it stays silent until the program puts
// something on the screen, then draws the 80x25 screen from the top of the
// console's visible window, each Present writing only the rows that differ
// from what the console shows. Finish leaves the console's cursor on the
// line below the drawn content, in the attribute the console had.
#pragma once

#include <windows.h>

#include <array>
#include <optional>

#include "platform/console/Display.h"

namespace vorbex::platform::win {

class ConsoleApiDisplay final : public console::Display {
 public:
  explicit ConsoleApiDisplay(HANDLE console);

  void Present(const console::ScreenImage& screen) override;
  bool Text(std::string_view) override { return true; }
  void ConsoleReset() override { started_ = true; }
  void Finish(const console::ScreenImage& screen);

 private:
  void Start();
  void WriteRow(const console::ScreenImage& screen, int row0);

  HANDLE console_;
  WORD originalAttributes_ = 0x07;
  SHORT top_ = 0;         // the buffer row shown as screen row 1
  SHORT left_ = 0;        // the buffer column shown as screen column 1
  bool started_ = false;  // the program reset the console or drew on it
  bool drawn_ = false;    // the console shows the screen
  std::optional<console::ScreenImage> shown_;
};

}  // namespace vorbex::platform::win
