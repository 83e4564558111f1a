// Shows the console as plain text, for standard output that is a file, a
// pipe or a terminal that cannot show the drawn screen: no escape
// sequences, one whole line for each screen row that changed.
//
// The console's text stream says which rows were written and where its
// lines end; the screen says what a row shows. A line that is all its row
// shows comes out as the program wrote it (message lines such as the usage
// text keep their blanks, and empty lines stay); a line written into a row
// that shows more (a figure after its label, a status text over an older
// one) comes out as the whole row, without the frame and outer blanks:
// "Cur Block #     : 109". Such a row that shows only frame characters
// (the sides of an empty window), and a row's line that repeats the one
// printed for it last, are left out. A row whose line shows new figures
// under the label it showed figures under before ("Cur Block #     : 110"
// after "... : 109") is held; the held rows come out together, in row
// order, at a flush at most once a second, and all of them at Finish or a
// console reset. Any other line (a status text, a message, a row's first
// figures) comes out at once, so every status text has its own line.
// A line still open at a flush (before every wait) comes out then, so that
// a person sees what the program waits with.
//
// Output is collected and written at every flush, or when a good deal of
// it has piled up. It is ASCII: plain text goes where nothing is known to
// show more (a file, a pipe, a dumb terminal), so the frame's lines become
// '+', '=' and '|', and other glyphs beyond ASCII '?'.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/Display.h"

namespace vorbex::platform::console {

class PlainTextDisplay final : public Display {
 public:
  using Writer = std::function<bool(std::string_view)>;
  using Clock = std::function<std::uint64_t()>;  // microseconds, monotonic; none: always 0
  explicit PlainTextDisplay(Writer writer, Clock clock = {})
      : writer_(std::move(writer)), clock_(std::move(clock)) {}
  void Present(const ScreenImage&) override {}
  bool Text(std::string_view text) override;
  bool Flush() override;
  void ConsoleReset() override;
  // The end of the run: the open line and every held line come out.
  bool Finish();
  // Taking over from a drawn screen: every row that shows something comes
  // out once, without the frame, as the picture that later lines update.
  void ShowScreen(const ScreenImage& screen);

 private:
  static constexpr std::size_t kFlushAtBytes = 4096;
  static constexpr std::uint64_t kFigureIntervalMicros = 1'000'000;

  struct RowRecord {
    std::string printed;
    std::optional<std::string> held;
  };

  void NoteChunk(std::string_view chunk);
  void EndLine();
  std::optional<std::string> LineToShow() const;
  void Show(int row, const std::string& line);
  void Print(std::string_view line);
  void ReleaseHeld(bool onlyDue);
  void NoteFiguresShown();
  std::uint64_t Now() const { return clock_ ? clock_() : 0; }

  Writer writer_;
  Clock clock_;
  std::string pending_;    // output not yet written (UTF-8)
  std::string line_;       // the open line of the text stream (code page 437)
  std::string rowCells_;   // what the open line's row showed at its last chunk
  std::string rowText_;    // the same without the frame
  bool rowKnown_ = false;  // rowText_ is that row's (no wrap, no line feed inside)
  int row_ = 0;
  std::array<RowRecord, kScreenRows> rows_{};
  bool figuresReleased_ = false;  // figuresReleasedAt_ holds a release
  std::uint64_t figuresReleasedAt_ = 0;
};

}  // namespace vorbex::platform::console
