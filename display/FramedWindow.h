// Framed windows: a double-line box whose inside becomes the active text
// window in the window colours, and cursor placement relative to it.
#pragma once

#include <cstdint>

namespace vorbex::display {

void SetWindowWithOrigin(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
void PlaceCursor(std::uint8_t x, std::uint8_t y);
void DrawFrame(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
void OpenFramedWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
void CloseFramedWindow();

}  // namespace vorbex::display
