/*
 * Turns bytes and cursor moves into changes of one cell image. Put stores a byte, wraps at the
 * right edge and relies on LineFeed, which either moves the cursor down or has ScrollWindowUp
 * shift the window's rows. The window edges are 0-based and inclusive, while SetWindow and
 * MoveCursor take 1-based positions and convert them.
 */
#include "platform/console/TextScreen.h"

#include <algorithm>

namespace vorbex::platform::console {

namespace {
constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kNormalAttribute = 0x07;
}  // namespace

TextScreen::TextScreen() { ResetVideo(); }

void TextScreen::ResetVideo() {
  image_.cells.fill(Cell{kBlank, kNormalAttribute});
  left_ = 0;
  top_ = 0;
  right_ = kScreenColumns - 1;
  bottom_ = kScreenRows - 1;
  image_.cursorColumn0 = 0;
  image_.cursorRow0 = 0;
}

bool TextScreen::SetWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > kScreenColumns || y2 > kScreenRows) {
    return false;
  }
  // SetWindow(10, 5, 20, 8) gives columns 9 to 19 and rows 4 to 7, so a width of 11 and a height
  // of 4.
  left_ = x1 - 1;
  top_ = y1 - 1;
  right_ = x2 - 1;
  bottom_ = y2 - 1;
  image_.cursorColumn0 = left_;
  image_.cursorRow0 = top_;
  return true;
}

ScreenPosition TextScreen::Extent() const { return {right_ + 1, bottom_ + 1}; }

void TextScreen::Clear() {
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      image_.At(column, row) = Cell{kBlank, attribute_};
    }
  }
  image_.cursorColumn0 = left_;
  image_.cursorRow0 = top_;
}

bool TextScreen::MoveCursor(int x, int y) {
  if (x < 1 || y < 1 || x > WindowWidth() || y > WindowHeight()) return false;
  image_.cursorColumn0 = left_ + x - 1;
  image_.cursorRow0 = top_ + y - 1;
  return true;
}

void TextScreen::SetHardwareCursor(int column0, int row0) {
  image_.cursorColumn0 = std::clamp(column0, 0, kScreenColumns - 1);
  image_.cursorRow0 = std::clamp(row0, 0, kScreenRows - 1);
}

void TextScreen::Put(std::uint8_t character) {
  int& column = image_.cursorColumn0;
  switch (character) {
    case kBell: return;
    case kBackspace:
      // Only the cursor moves; the cell it lands on keeps its character.
      if (column > left_) --column;
      return;
    case kLineFeed: LineFeed(); return;
    case kCarriageReturn: column = left_; return;
    default: break;
  }
  image_.At(column, image_.cursorRow0) = Cell{character, attribute_};
  ++column;
  // A cursor right of the window stores its one byte there and then returns to the window's first
  // column.
  if (column > right_ || column >= kScreenColumns) {
    column = left_;
    LineFeed();
  }
}

void TextScreen::LineFeed() {
  int& row = image_.cursorRow0;
  // A cursor placed below the window (through the hardware cursor) moves
  // down to the screen's last row and then scrolls the window.
  if (row == bottom_ || row >= kScreenRows - 1) {
    ScrollWindowUp();
  } else {
    ++row;
  }
}

void TextScreen::ScrollWindowUp() {
  // Rows are copied from the top down, so each is read before it is overwritten; a window one row
  // high skips the loop and is only blanked.
  for (int row = top_; row < bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      image_.At(column, row) = image_.At(column, row + 1);
    }
  }
  for (int column = left_; column <= right_; ++column) {
    image_.At(column, bottom_) = Cell{kBlank, attribute_};
  }
}

}  // namespace vorbex::platform::console
