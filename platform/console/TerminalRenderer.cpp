#include "platform/console/TerminalRenderer.h"

#include <algorithm>

#include "platform/console/Cp437.h"

namespace vorbex::platform::console {

namespace {

constexpr std::uint8_t kNormalAttribute = 0x07;
constexpr Cell kBlankCell{' ', kNormalAttribute};

// PC colour order (blue, green, cyan, red, magenta, brown/yellow, grey)
// to the terminal's (red, green, yellow, blue, magenta, cyan, white).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string CursorTo(int row0, int column0) {
  return "\x1b[" + std::to_string(row0 + 1) + ";" + std::to_string(column0 + 1) + "H";
}

bool IsBlank(const ScreenImage& screen) {
  return std::all_of(screen.cells.begin(), screen.cells.end(),
                     [](const Cell& cell) { return cell == kBlankCell; });
}

}  // namespace

TerminalRenderer::TerminalRenderer(Writer writer, int rows, int columns)
    : writer_(std::move(writer)) {
  SetSize(rows, columns);
}

void TerminalRenderer::SetSize(int rows, int columns) {
  rows_ = std::clamp(rows > 0 ? rows : kScreenRows, 1, kScreenRows);
  columns_ = std::clamp(columns > 0 ? columns : kScreenColumns, 1, kScreenColumns);
  needClear_ = true;
}

void TerminalRenderer::ConsoleReset() {
  active_ = true;
  needClear_ = true;
}

std::string TerminalRenderer::Sgr(std::uint8_t attribute) {
  if (attribute == kNormalAttribute) return "\x1b[0m";
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const int fg = (foreground < 8 ? 30 : 90) + kTerminalColour[foreground & 0x07];
  const int bg = 40 + kTerminalColour[background];
  return "\x1b[0;" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

std::string TerminalRenderer::Render(const ScreenImage& screen) {
  if (!active_) {
    if (IsBlank(screen)) return {};
    active_ = true;
  }
  std::string out;
  if (needClear_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    // A cleared terminal shows blanks in its default colours, which is
    // attribute 0x07: only the other cells need drawing.
    shadow_.fill(kBlankCell);
    attribute_ = kNormalAttribute;
    positionKnown_ = true;
    column0_ = 0;
    row0_ = 0;
    needClear_ = false;
  }
  bool cellsChanged = false;
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < columns_; ++column) {
      const std::size_t index = static_cast<std::size_t>(row * kScreenColumns + column);
      const Cell& cell = screen.cells[index];
      if (shadow_[index] == cell) continue;
      if (!cellsChanged) {
        out += "\x1b[?25l";  // no cursor flicker while cells are drawn
        cellsChanged = true;
      }
      if (!positionKnown_ || row0_ != row || column0_ != column) out += CursorTo(row, column);
      const std::uint8_t attribute = colour_ ? cell.attribute : kNormalAttribute;
      if (attribute_ != attribute) {
        out += Sgr(attribute);
        attribute_ = attribute;
      }
      if (ascii_) {
        out.push_back(AsciiFor(cell.character));
      } else {
        AppendUtf8(out, cell.character);
      }
      shadow_[index] = cell;
      row0_ = row;
      column0_ = column + 1;
      // In the last column the terminal's cursor waits to wrap; place it
      // explicitly before the next cell.
      positionKnown_ = column0_ < columns_;
    }
  }
  const int cursorRow = std::min(screen.cursorRow0, rows_ - 1);
  const int cursorColumn = std::min(screen.cursorColumn0, columns_ - 1);
  if (!positionKnown_ || row0_ != cursorRow || column0_ != cursorColumn) {
    out += CursorTo(cursorRow, cursorColumn);
    positionKnown_ = true;
    row0_ = cursorRow;
    column0_ = cursorColumn;
  }
  if (cellsChanged) out += "\x1b[?25h";
  return out;
}

void TerminalRenderer::Present(const ScreenImage& screen) {
  const std::string out = Render(screen);
  // A terminal that cannot be written to is gone; the hang-up ends the run.
  if (!out.empty()) writer_(out);
}

std::string TerminalRenderer::FinishSequence(const ScreenImage& screen) {
  if (!active_) return {};
  int lastRow = -1;
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      if (!(screen.At(column, row) == kBlankCell)) lastRow = row;
    }
  }
  std::string out = "\x1b[0m";
  if (lastRow + 1 < rows_) {
    out += CursorTo(lastRow + 1, 0);
  } else {
    out += CursorTo(rows_ - 1, 0) + "\r\n";  // scrolls, so the last row stays whole
  }
  out += "\x1b[?25h";
  attribute_ = -1;
  positionKnown_ = false;
  return out;
}

void TerminalRenderer::Leave() {
  if (active_) writer_("\x1b[0m\x1b[H\x1b[2J\x1b[?25h");
  active_ = false;
}

void TerminalRenderer::Finish(const ScreenImage& screen) {
  const std::string out = FinishSequence(screen);
  if (!out.empty()) writer_(out);
}

}  // namespace vorbex::platform::console
