// Whether a console window shows the status window whole: it reaches
// screen column 62 and row 22 (the message line above it is row 4). A
// smaller window gets plain text instead. An unknown size (0) counts as big
// enough, as a console that reports none usually is.
#pragma once

namespace vorbex::platform::console {

inline constexpr int kStatusWindowColumns = 62;
inline constexpr int kStatusWindowRows = 22;

constexpr bool ShowsStatusWindow(int rows, int columns) {
  return (rows == 0 || rows >= kStatusWindowRows) &&
         (columns == 0 || columns >= kStatusWindowColumns);
}

}  // namespace vorbex::platform::console
