#include "display/FramedWindow.h"

#include "platform/Console.h"
#include "record/TransferState.h"

namespace vorbex::display {
namespace {

// Double-line box characters of code page 437.
constexpr std::uint8_t kTopLeft = 201;
constexpr std::uint8_t kHorizontal = 205;
constexpr std::uint8_t kTopRight = 187;
constexpr std::uint8_t kVertical = 186;
constexpr std::uint8_t kBottomLeft = 200;
constexpr std::uint8_t kBottomRight = 188;

// The status window's frame: the close clears this area whatever was opened.
constexpr int kStatusLeft = 20;
constexpr int kStatusTop = 6;
constexpr int kStatusRight = 62;
constexpr int kStatusBottom = 22;

void WriteHorizontalRun(int x1, int x2) {
  for (int column = x1 + 1; column <= x2 - 1; ++column) platform::WriteChar(kHorizontal);
}

std::uint8_t Attribute(std::uint8_t background, std::uint8_t foreground) {
  return static_cast<std::uint8_t>(background * 16 + foreground);
}

}  // namespace

void SetWindowWithOrigin(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  TransferState& state = State();
  state.windowOriginColumn = static_cast<std::uint8_t>(x1 - 1);
  state.windowOriginRow = static_cast<std::uint8_t>(y1 - 1);
  platform::SetTextWindow(x1, y1, x2, y2);
}

// No bounds test: a position outside the window still moves the cursor.
void PlaceCursor(std::uint8_t x, std::uint8_t y) {
  const TransferState& state = State();
  platform::SetHardwareCursor(state.windowOriginColumn + x - 1, state.windowOriginRow + y - 1);
}

void DrawFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  const WindowColours& colours = State().colours;
  const std::uint8_t kept = platform::TextAttribute();
  platform::SetTextAttribute(Attribute(colours.frameBackground, colours.frameForeground));

  platform::MoveCursor(x1, y1);
  platform::WriteChar(kTopLeft);
  WriteHorizontalRun(x1, x2);
  platform::WriteChar(kTopRight);
  for (int row = y1 + 1; row <= y2 - 1; ++row) {
    platform::MoveCursor(x1, row);
    platform::WriteChar(kVertical);
    platform::MoveCursor(x2, row);
    platform::WriteChar(kVertical);
  }
  platform::MoveCursor(x1, y2);
  platform::WriteChar(kBottomLeft);
  WriteHorizontalRun(x1, x2);
  platform::WriteChar(kBottomRight);

  platform::SetTextAttribute(kept);
}

void OpenFramedWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
  TransferState& state = State();
  FramedWindowState& saved = state.framedWindow;
  saved.savedAttribute = platform::TextAttribute();
  saved.savedCursorColumn = static_cast<std::uint16_t>(platform::CursorColumn());
  saved.savedCursorRow = static_cast<std::uint16_t>(platform::CursorRow());

  const platform::ScreenPosition extent = platform::WindowExtent();
  saved.screenColumns = static_cast<std::uint8_t>(extent.column);
  saved.screenRows = static_cast<std::uint8_t>(extent.row);

  SetWindowWithOrigin(1, 1, saved.screenColumns, saved.screenRows);
  DrawFrame(x1, y1, x2, y2);
  SetWindowWithOrigin(static_cast<std::uint8_t>(x1 + 1), static_cast<std::uint8_t>(y1 + 1),
                      static_cast<std::uint8_t>(x2 - 1), static_cast<std::uint8_t>(y2 - 1));
  platform::SetForeground(state.colours.windowForeground);
  platform::SetBackground(state.colours.windowBackground);
  platform::ClearWindow();
}

// Not guarded by a state test: after a fault before any open it still
// clears the status area, in the attribute saved at program start (0).
// The window is set without the remembered origin, which stays that of
// the closed window.
void CloseFramedWindow() {
  const FramedWindowState& saved = State().framedWindow;
  platform::SetTextAttribute(saved.savedAttribute);
  platform::SetTextWindow(kStatusLeft, kStatusTop, kStatusRight, kStatusBottom);
  platform::ClearWindow();
  platform::SetTextWindow(1, 1, 80, 25);
  platform::MoveCursor(saved.savedCursorColumn, saved.savedCursorRow);
}

}  // namespace vorbex::display
