#include "platform/console/PlainTextDisplay.h"

#include <algorithm>

#include "platform/console/Cp437.h"

namespace vorbex::platform::console {

namespace {

// Code page 437's box-drawing characters: the frame around a window.
bool IsFrameOrBlank(char c) {
  const auto code = static_cast<std::uint8_t>(c);
  return c == ' ' || (code >= 0xB3 && code <= 0xDA);
}

std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string RowCells(const ScreenImage& screen, int row0) {
  std::string text;
  for (int column = 0; column < kScreenColumns; ++column) {
    text.push_back(static_cast<char>(screen.At(column, row0).character));
  }
  return text;
}

// The row as a person reads it: without the frame and the blanks around.
std::string RowShown(const std::string& cells) {
  const auto first = std::find_if_not(cells.begin(), cells.end(), IsFrameOrBlank);
  if (first == cells.end()) return {};
  const auto last = std::find_if_not(cells.rbegin(), cells.rend(), IsFrameOrBlank).base();
  return std::string(first, last);
}

// The figures of a labelled row: what follows its label's colon, when that
// is only digits and blanks.
std::optional<std::string_view> Figures(std::string_view line, std::size_t colon) {
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view figures = line.substr(colon + 1);
  if (figures.find_first_not_of("0123456789 ") != std::string_view::npos) return std::nullopt;
  return figures;
}

bool ShowsFigures(std::string_view line) {
  const auto figures = Figures(line, line.find(':'));
  return figures && figures->find_first_not_of(' ') != std::string_view::npos;
}

// A row that shows new figures under the label it showed them under before
// (a block number, a byte count, a rate). Its first figures, and status
// texts such as "Resend #2", are not figure updates: they come out at once.
bool IsFigureUpdate(std::string_view line, std::string_view printed) {
  const std::size_t colon = printed.find(':');
  if (colon == std::string_view::npos || line.substr(0, colon + 1) != printed.substr(0, colon + 1))
    return false;
  return ShowsFigures(printed) && Figures(line, colon);
}

}  // namespace

bool PlainTextDisplay::Text(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', start)) {
    // Text before a line feed inside one piece may have scrolled away: it
    // is shown as written.
    if (end > start) {
      line_.append(text.substr(start, end - start));
      rowKnown_ = false;
    }
    EndLine();
    start = end + 1;
  }
  if (start < text.size()) NoteChunk(text.substr(start));
  return pending_.size() < kFlushAtBytes || Flush();
}

void PlainTextDisplay::NoteChunk(std::string_view chunk) {
  const bool firstChunk = line_.empty();
  line_.append(chunk);
  const ScreenImage& screen = CurrentScreen();
  const std::string cells = RowCells(screen, screen.cursorRow0);
  const int column0 = screen.cursorColumn0;
  // The chunk ends at the cursor unless it wrapped onto the next row.
  const bool onThisRow =
      column0 >= static_cast<int>(chunk.size()) &&
      cells.compare(static_cast<std::size_t>(column0) - chunk.size(), chunk.size(), chunk) == 0;
  rowKnown_ = (firstChunk || rowKnown_) && onThisRow;
  row_ = screen.cursorRow0;
  rowCells_ = TrimBlanks(cells);
  rowText_ = RowShown(cells);
}

std::optional<std::string> PlainTextDisplay::LineToShow() const {
  if (!rowKnown_ || TrimBlanks(line_) == rowCells_) return line_;
  if (rowText_.empty()) return std::nullopt;  // frame characters only
  return rowText_;
}

void PlainTextDisplay::EndLine() {
  if (line_.empty()) {
    ReleaseHeld(false);
    Print("");
  } else if (const auto line = LineToShow()) {
    Show(row_, *line);
  }
  line_.clear();
  rowKnown_ = false;
}

void PlainTextDisplay::Show(int row, const std::string& line) {
  RowRecord& record = rows_[static_cast<std::size_t>(row)];
  if (line == record.printed) {
    record.held.reset();
    return;
  }
  // Figures are held for the next release, which shows every held row
  // together: the rows of one update stay one picture, and none of them
  // comes out more than once a second.
  if (IsFigureUpdate(line, record.printed)) {
    record.held = line;
    return;
  }
  record.held.reset();
  Print(line);
  record.printed = line;
  // A row's first figures start the second before the next ones.
  if (ShowsFigures(line)) NoteFiguresShown();
}

void PlainTextDisplay::NoteFiguresShown() {
  figuresReleased_ = true;
  figuresReleasedAt_ = Now();
}

void PlainTextDisplay::ReleaseHeld(bool onlyDue) {
  const std::uint64_t now = Now();
  if (onlyDue && figuresReleased_ && now - figuresReleasedAt_ < kFigureIntervalMicros) return;
  bool released = false;
  for (RowRecord& record : rows_) {
    if (!record.held) continue;
    record.printed = *record.held;
    record.held.reset();
    Print(record.printed);
    released = true;
  }
  if (released) NoteFiguresShown();
}

void PlainTextDisplay::Print(std::string_view line) {
  pending_ += PlainTextToAscii(line);
  pending_ += '\n';
}

void PlainTextDisplay::ConsoleReset() {
  ReleaseHeld(false);
  rows_ = {};
}

bool PlainTextDisplay::Flush() {
  if (!line_.empty()) {
    if (const auto line = LineToShow()) Show(row_, *line);
  }
  ReleaseHeld(true);
  if (pending_.empty()) return true;
  const bool written = writer_(pending_);
  pending_.clear();
  return written;
}

void PlainTextDisplay::ShowScreen(const ScreenImage& screen) {
  for (int row = 0; row < kScreenRows; ++row) {
    const std::string shown = RowShown(RowCells(screen, row));
    if (shown.empty()) continue;
    Print(shown);
    rows_[static_cast<std::size_t>(row)].printed = shown;
  }
}

bool PlainTextDisplay::Finish() {
  if (!line_.empty()) EndLine();
  ReleaseHeld(false);
  return Flush();
}

}  // namespace vorbex::platform::console
