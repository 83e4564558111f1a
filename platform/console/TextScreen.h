// The video memory with its active window, cursor and current attribute,
// and the teletype rules that writing follows.
//
// Positions passed in and out are 1-based and relative to the window,
// except where a name says "screen" or "0-based". The hardware cursor may
// be placed anywhere on the screen, also outside the window; the cursor's
// window-relative column and row then read as <= 0 (left of or above the
// window) or past the window's size.
//
// Teletype rules for Put: a printable byte is stored at the cursor in the
// current attribute and the cursor advances; past the window's right edge
// it goes on at the window's first column of the next row; a line feed
// below the window's last row scrolls the window up one row, the new row
// blank in the current attribute. CR goes to the window's first column,
// backspace one column left but not past the first, bell changes nothing.
#pragma once

#include <cstdint>

#include "platform/Console.h"
#include "platform/console/Display.h"

namespace vorbex::platform::console {

class TextScreen {
 public:
  TextScreen();

  // Blanks in attribute 0x07 everywhere, the whole screen as the window,
  // cursor at the window's (1,1). The current attribute is kept.
  void ResetVideo();

  // Screen positions of two corners (1-based); false and no change when
  // they do not make a window on the screen.
  bool SetWindow(int x1, int y1, int x2, int y2);
  ScreenPosition Extent() const;  // screen column and row of the lower-right corner
  int WindowWidth() const { return right_ - left_ + 1; }
  int WindowHeight() const { return bottom_ - top_ + 1; }

  void Clear();
  // False and no change when (x, y) lies outside the window.
  bool MoveCursor(int x, int y);
  int CursorColumn() const { return image_.cursorColumn0 - left_ + 1; }
  int CursorRow() const { return image_.cursorRow0 - top_ + 1; }
  // 0-based screen position, kept on the screen.
  void SetHardwareCursor(int column0, int row0);

  std::uint8_t Attribute() const { return attribute_; }
  void SetAttribute(std::uint8_t attribute) { attribute_ = attribute; }

  void Put(std::uint8_t character);

  const ScreenImage& Image() const { return image_; }

 private:
  void LineFeed();
  void ScrollWindowUp();

  ScreenImage image_;
  int left_ = 0;  // window, 0-based screen columns and rows, inclusive
  int top_ = 0;
  int right_ = kScreenColumns - 1;
  int bottom_ = kScreenRows - 1;
  std::uint8_t attribute_ = 0x07;
};

}  // namespace vorbex::platform::console
