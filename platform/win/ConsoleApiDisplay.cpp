/*
 * Draws a screen image into a console's character buffer, at the place its window had when the
 * object was made. Present compares each row with shown_, the copy of the last image drawn, and
 * hands the changed rows to WriteRow. Start runs before the first drawing and empties shown_, so
 * that every row is then written. Finish draws one last time, then moves the cursor off the
 * content; it does nothing if Start never succeeded.
 */
#include "platform/win/ConsoleApiDisplay.h"

#include <algorithm>

#include "platform/console/Cp437.h"

namespace vorbex::platform::win {

namespace {

// Looks at the cells alone: a cursor that has moved over an empty screen does not start the
// drawing.
bool Blank(const console::ScreenImage& screen) {
  return std::all_of(screen.cells.begin(), screen.cells.end(),
                     [](const Cell& cell) { return cell == Cell{}; });
}

}  // namespace

ConsoleApiDisplay::ConsoleApiDisplay(HANDLE console) : console_(console) {
  // If the query fails, the defaults stay: attribute 0x07 and the buffer's first row and column.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(console_, &info)) {
    originalAttributes_ = info.wAttributes;
    top_ = info.srWindow.Top;
    left_ = info.srWindow.Left;
  }
}

void ConsoleApiDisplay::Start() {
  // The buffer below the window's top is the screen: cleared once, then
  // drawn over.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // drawn_ stays false here, so the next Present tries again.
  if (!::GetConsoleScreenBufferInfo(console_, &info)) return;
  // Whole buffer rows from top_ down: 120 columns by 300 rows with top_ at 10 gives 120 * 290 =
  // 34800 cells. The max keeps a buffer now shorter than top_ from giving a negative count, which
  // would turn huge as a DWORD.
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) *
                      static_cast<DWORD>(std::max<SHORT>(0, info.dwSize.Y - top_));
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(console_, L' ', cells, COORD{0, top_}, &done);
  ::FillConsoleOutputAttribute(console_, 0x07, cells, COORD{0, top_}, &done);
  drawn_ = true;
  shown_.reset();
}

void ConsoleApiDisplay::WriteRow(const console::ScreenImage& screen, int row0) {
  std::array<CHAR_INFO, kScreenColumns> row{};
  for (int column0 = 0; column0 < kScreenColumns; ++column0) {
    const Cell& cell = screen.At(column0, row0);
    CHAR_INFO& out = row[static_cast<std::size_t>(column0)];
    out.Char.UnicodeChar = static_cast<WCHAR>(console::Cp437ToUnicode(cell.character));
    out.Attributes = cell.attribute;
  }
  const SHORT bufferRow = static_cast<SHORT>(top_ + row0);
  // Both ends are inclusive, hence the - 1: with left_ at 0 the row covers columns 0 to 79.
  SMALL_RECT region{left_, bufferRow, static_cast<SHORT>(left_ + kScreenColumns - 1), bufferRow};
  ::WriteConsoleOutputW(console_, row.data(), COORD{kScreenColumns, 1}, COORD{0, 0}, &region);
}

void ConsoleApiDisplay::Present(const console::ScreenImage& screen) {
  if (!started_ && Blank(screen)) return;
  started_ = true;
  if (!drawn_) Start();
  for (int row0 = 0; row0 < kScreenRows; ++row0) {
    const auto begin = screen.cells.begin() + row0 * kScreenColumns;
    if (shown_ &&
        std::equal(begin, begin + kScreenColumns, shown_->cells.begin() + row0 * kScreenColumns))
      continue;
    WriteRow(screen, row0);
  }
  shown_ = screen;
  ::SetConsoleCursorPosition(console_, COORD{static_cast<SHORT>(left_ + screen.cursorColumn0),
                                             static_cast<SHORT>(top_ + screen.cursorRow0)});
}

void ConsoleApiDisplay::Finish(const console::ScreenImage& screen) {
  if (!drawn_) return;
  Present(screen);
  int lastRow0 = 0;
  for (int row0 = 0; row0 < kScreenRows; ++row0) {
    for (int column0 = 0; column0 < kScreenColumns; ++column0) {
      if (screen.At(column0, row0) != Cell{}) lastRow0 = row0;
    }
  }
  // The cursor may stand below the last content: content down to row 3 and the cursor on row 5
  // leave it on row top_ + 6.
  lastRow0 = std::max(lastRow0, screen.cursorRow0);
  ::SetConsoleCursorPosition(console_, COORD{0, static_cast<SHORT>(top_ + lastRow0 + 1)});
  ::SetConsoleTextAttribute(console_, originalAttributes_);
}

}  // namespace vorbex::platform::win
