// The console as the program sees it: teletype rules inside a window, the
// cursor rules, numbers, colours, and the plain text that a pipe receives.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/console/PlainTextDisplay.h"
#include "platform/sim/PlatformResets.h"
#include "testing/ThrowingEnvironment.h"

namespace vorbex::platform {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ResetConsoleState();
    console::EnableTranscript(true);
  }
  void TearDown() override {
    console::EnableTranscript(false);
    sim::ResetConsoleState();
  }
  static std::string ScreenRow(int row, int fromColumn, int toColumn) {
    std::string text;
    for (int column = fromColumn; column <= toColumn; ++column) {
      text.push_back(static_cast<char>(ReadScreenCell(column, row).character));
    }
    return text;
  }
};

TEST_F(ConsoleTest, FreshConsoleIsBlankGreyOnBlackWithWholeScreenWindow) {
  EXPECT_EQ(ReadScreenCell(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(ReadScreenCell(80, 25), (Cell{' ', 0x07}));
  EXPECT_EQ(TextAttribute(), 0x07);
  EXPECT_EQ(WindowExtent().column, 80);
  EXPECT_EQ(WindowExtent().row, 25);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_FALSE(DirectVideo());
}

// Each case writes into the window (11,5)-(15,7), 5 columns by 3 rows,
// starting at the window's (1,1), then reads the three window rows and
// the cursor.
struct TeletypeCase {
  const char* name;
  std::string text;
  std::string rows[3];
  int column;
  int row;
};

TEST_F(ConsoleTest, TeletypeRulesInsideAWindow) {
  const TeletypeCase cases[] = {
      {"plain", "abc", {"abc  ", "     ", "     "}, 4, 1},
      {"fills the row then wraps", "abcdefg", {"abcde", "fg   ", "     "}, 3, 2},
      {"exactly the width leaves the cursor on the next row",
       "abcde",
       {"abcde", "     ", "     "},
       1,
       2},
      {"carriage return goes to column 1", "abc\rX", {"Xbc  ", "     ", "     "}, 2, 1},
      {"line feed keeps the column", "ab\ncd", {"ab   ", "  cd ", "     "}, 5, 2},
      {"backspace moves left without erasing", "abc\b\bX", {"aXc  ", "     ", "     "}, 3, 1},
      {"backspace stops at column 1", "a\b\b\bX", {"X    ", "     ", "     "}, 2, 1},
      {"bell changes no cell", "a\ab", {"ab   ", "     ", "     "}, 3, 1},
      {"scrolls the window below its last row",
       "1\r\n2\r\n3\r\n4",
       {"2    ", "3    ", "4    "},
       2,
       3},
      {"wrap on the last row scrolls", "aaaaabbbbbcccccd", {"bbbbb", "ccccc", "d    "}, 2, 3},
      {"the window's last cell scrolls at once",
       "aaaaabbbbbccccc",
       {"bbbbb", "ccccc", "     "},
       1,
       3},
  };
  for (const TeletypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ResetConsoleState();
    // Marks outside the window must survive scrolling.
    MoveCursor(10, 5);
    WriteChar('|');
    MoveCursor(16, 7);
    WriteChar('|');
    SetTextWindow(11, 5, 15, 7);
    WriteText(c.text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ScreenRow(5 + i, 11, 15), c.rows[i]) << "row " << i + 1;
    EXPECT_EQ(CursorColumn(), c.column);
    EXPECT_EQ(CursorRow(), c.row);
    EXPECT_EQ(ReadScreenCell(10, 5).character, '|');
    EXPECT_EQ(ReadScreenCell(16, 7).character, '|');
  }
}

TEST_F(ConsoleTest, ScrolledInRowTakesTheCurrentAttribute) {
  SetTextWindow(1, 1, 10, 2);
  SetTextAttribute(0x1E);
  WriteText("a\r\nb\r\nc");
  EXPECT_EQ(ReadScreenCell(1, 2), (Cell{'c', 0x1E}));
  EXPECT_EQ(ReadScreenCell(5, 2), (Cell{' ', 0x1E}));
  EXPECT_EQ(ReadScreenCell(1, 3), (Cell{' ', 0x07}));  // below the window: untouched
}

TEST_F(ConsoleTest, MoveCursorOutsideTheWindowIsIgnored) {
  SetTextWindow(21, 3, 60, 12);  // 40 x 10
  MoveCursor(5, 4);
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {41, 1}, {1, 11}, {-3, -3}}) {
    MoveCursor(x, y);
    EXPECT_EQ(CursorColumn(), 5) << x << "," << y;
    EXPECT_EQ(CursorRow(), 4) << x << "," << y;
  }
  MoveCursor(40, 10);  // the last cell is inside
  EXPECT_EQ(CursorColumn(), 40);
  EXPECT_EQ(CursorRow(), 10);
}

TEST_F(ConsoleTest, WindowAndCursorPositions) {
  SetTextWindow(21, 3, 60, 12);
  EXPECT_EQ(WindowExtent().column, 60);
  EXPECT_EQ(WindowExtent().row, 12);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  // The hardware cursor is a 0-based screen position; the cursor reads
  // back relative to the window, and the next write starts there.
  SetHardwareCursor(29, 5);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 4);
  WriteChar('H');
  EXPECT_EQ(ReadScreenCell(30, 6).character, 'H');
  SetHardwareCursor(0, 0);
  EXPECT_LE(CursorColumn(), 0);
  EXPECT_LE(CursorRow(), 0);

  ResetConsole();
  EXPECT_EQ(WindowExtent().column, 80);
  EXPECT_EQ(WindowExtent().row, 25);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(ReadScreenCell(30, 6).character, ' ');
}

TEST_F(ConsoleTest, ClearWindowUsesTextAttributeAndOnlyTheWindow) {
  WriteText("outside");
  SetTextWindow(3, 2, 6, 3);
  SetForeground(14);
  SetBackground(4);
  EXPECT_EQ(TextAttribute(), 0x4E);
  WriteText("xy");
  ClearWindow();
  EXPECT_EQ(ReadScreenCell(3, 2), (Cell{' ', 0x4E}));
  EXPECT_EQ(ReadScreenCell(6, 3), (Cell{' ', 0x4E}));
  EXPECT_EQ(ReadScreenCell(7, 3), (Cell{' ', 0x07}));
  EXPECT_EQ(ReadScreenCell(1, 1).character, 'o');
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  SetForeground(1);  // keeps the background
  EXPECT_EQ(TextAttribute(), 0x41);
}

TEST_F(ConsoleTest, WriteNumberRightAlignsInItsWidth) {
  const struct {
    std::int32_t value;
    int width;
    const char* text;
  } cases[] = {
      {42, 0, "42"},
      {42, 5, "   42"},
      {-7, 3, " -7"},
      {12345, 3, "12345"},
      {0, 0, "0"},
      {0, 2, " 0"},
      {-2147483647 - 1, 0, "-2147483648"},
  };
  for (const auto& c : cases) {
    sim::ResetConsoleState();
    WriteNumber(c.value, c.width);
    EXPECT_EQ(console::Transcript(), c.text) << c.value << " width " << c.width;
    EXPECT_EQ(ScreenRow(1, 1, static_cast<int>(std::string(c.text).size())), c.text);
  }
}

TEST_F(ConsoleTest, PlainTextEndsLinesAtNewLinesAndRowMoves) {
  WriteNewLine();
  WriteText("  banner");
  WriteNewLine();
  // A long line wraps on the screen but stays one line of text.
  const std::string longLine(84, 'x');
  WriteText(longLine);
  WriteNewLine();
  MoveCursor(1, 10);
  WriteText("moved");
  MoveCursor(20, 10);  // same row: the line goes on
  WriteText("same\a\b");
  MoveCursor(1, 12);
  MoveCursor(1, 14);  // a move with no text in between adds no empty line
  WriteChar('Z');
  WriteNewLine();
  EXPECT_EQ(console::Transcript(), "\n  banner\n" + longLine + "\nmoved" + "same\nZ\n");
}

TEST_F(ConsoleTest, PlainTextGoesToTheInstalledDisplay) {
  struct Recorder : console::Display {
    std::string text;
    int presents = 0;
    void Present(const console::ScreenImage&) override { ++presents; }
    bool Text(std::string_view t) override {
      text.append(t);
      return true;
    }
  } recorder;
  console::InstallDisplay(&recorder);
  WriteText("\xC9\xCD");
  WriteNewLine();
  console::FlushDisplay();
  console::InstallDisplay(nullptr);
  EXPECT_EQ(recorder.text, "\xC9\xCD\n");
  EXPECT_EQ(recorder.presents, 1);
}

// Plain text is held until the flush; a write that fails there is the
// console-write fault, raised once even though the exit chain flushes again.
TEST_F(ConsoleTest, PlainTextWriteFailingAtTheFlushIsTheConsoleWriteFaultOnce) {
  testing::ThrowingEnvironment environment;
  sim::ResetProcessState();
  InstallEnvironment(&environment);
  int writes = 0;
  console::PlainTextDisplay display([&](std::string_view) {
    ++writes;
    errno = ENOSPC;
    return false;
  });
  console::InstallDisplay(&display);
  WriteText("status");
  EXPECT_EQ(writes, 0);
  int code = 0;
  try {
    console::FlushDisplay();
  } catch (const ProcessEnded& ended) {
    code = ended.code;
  }
  WriteText("more");
  console::FlushDisplay();
  console::InstallDisplay(nullptr);
  InstallEnvironment(nullptr);
  sim::ResetProcessState();
  EXPECT_EQ(code, 105);
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace vorbex::platform
