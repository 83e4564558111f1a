// Where the status window sits on the screen and where each of its fields
// is written: the one table the window's drawing (StatusScreen), the
// handshake's progress line (Synchronise) and the time estimate
// (Statistics) all place their text by.
//
// The frame is in screen positions; every field is a column and row inside
// the window (1-based). A labelled row has its label at column 3 and its
// figure at column 21, just past the label's colon and one blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorbex::display {

struct WindowPoint {
  std::uint8_t column;
  std::uint8_t row;
};

struct FrameBox {
  std::uint8_t left;
  std::uint8_t top;
  std::uint8_t right;
  std::uint8_t bottom;
};

struct LabelledRow {
  WindowPoint label;
  WindowPoint figure;
};

constexpr LabelledRow LabelledRowAt(std::uint8_t row) { return {{3, row}, {21, row}}; }

struct StatusLayout {
  FrameBox frame{20, 6, 62, 22};
  WindowPoint title{2, 1};
  WindowPoint switches{3, 3};                   // BIOS=, LOG=, FIFO=
  WindowPoint handshake{3, 4};                  // the synchronisation's progress line
  WindowPoint fileName{3, 5};                   // a long name is cut at the window's edge
  LabelledRow transferTime = LabelledRowAt(6);  // the estimate goes over "Calculating"
  WindowPoint fileSize{3, 7};                   // label and figure written in one go
  WindowPoint port{3, 8};
  LabelledRow blockNumber = LabelledRowAt(9);
  LabelledRow blockSize = LabelledRowAt(10);
  LabelledRow totalBytes = LabelledRowAt(11);
  LabelledRow lastBlockCps = LabelledRowAt(12);
  LabelledRow averageCps = LabelledRowAt(13);
  LabelledRow transferStatus = LabelledRowAt(14);
  WindowPoint cancelHint{3, 15};

  // Columns inside the window.
  constexpr std::size_t InsideColumns() const { return frame.right - frame.left - 1u; }
  // Characters that fit after a label written at `at`, up to the window's edge.
  constexpr std::size_t FieldWidth(WindowPoint at, std::string_view label) const {
    return InsideColumns() + 1u - at.column - label.size();
  }
};

inline constexpr StatusLayout kStatusLayout{};

}  // namespace vorbex::display
