/*
 * Checks framed windows by reading back cells of the simulated screen after calls that share one
 * State(). Opening stores the attribute and cursor there and closing reads them back, so what a
 * test sets before the open decides what it finds after the close. CellAt takes 1-based screen
 * positions, while PlaceCursor and MoveCursor count from the inside of the open window.
 */
#include "display/FramedWindow.h"

#include <gtest/gtest.h>

#include "platform/Console.h"
#include "record/TransferState.h"
#include "testing/SimulatedRun.h"

namespace vorbex::display {
namespace {

constexpr std::uint8_t kTopLeft = 201, kHorizontal = 205, kTopRight = 187, kVertical = 186,
                       kBottomLeft = 200, kBottomRight = 188;

class FramedWindow : public ::testing::Test {
 protected:
  // Sets the window pair alone, giving 3 * 16 + 0 = 0x30 inside. The frame pair keeps its start
  // values, which the tests expect to give 0x4E.
  void UseColourDisplay() {
    State().colours.windowForeground = 0;
    State().colours.windowBackground = 3;
  }
  // gtest builds a new fixture for each test, so each has its own run. The test that closes
  // without an open relies on the saved attribute still having its start value.
  testing::SimulatedRun sim;
};

TEST_F(FramedWindow, StatusFrameIsDrawnInFrameColoursAroundABlankInside) {
  UseColourDisplay();
  OpenFramedWindow(20, 6, 62, 22);

  const std::uint8_t frame = 0x4E;   // yellow on red
  const std::uint8_t inside = 0x30;  // black on cyan
  for (int column = 20; column <= 62; ++column) {
    // Picks from the two arrays below: 0 is the left corner, 1 the right corner, 2 the line
    // between them.
    const std::uint8_t edge = column == 20 ? 0 : column == 62 ? 1 : 2;
    const std::uint8_t top[] = {kTopLeft, kTopRight, kHorizontal};
    const std::uint8_t bottom[] = {kBottomLeft, kBottomRight, kHorizontal};
    EXPECT_EQ(sim.CellAt(column, 6), (platform::Cell{top[edge], frame})) << column;
    EXPECT_EQ(sim.CellAt(column, 22), (platform::Cell{bottom[edge], frame})) << column;
  }
  for (int row = 7; row <= 21; ++row) {
    EXPECT_EQ(sim.CellAt(20, row), (platform::Cell{kVertical, frame})) << row;
    EXPECT_EQ(sim.CellAt(62, row), (platform::Cell{kVertical, frame})) << row;
    for (int column = 21; column <= 61; ++column) {
      // ASSERT stops at the first wrong cell, as a bad clear could otherwise report 41 * 15 = 615
      // of them.
      ASSERT_EQ(sim.CellAt(column, row), (platform::Cell{' ', inside})) << column << "," << row;
    }
  }
  // Outside the frame nothing changes.
  EXPECT_EQ(sim.CellAt(19, 6), (platform::Cell{' ', 0x07}));
  EXPECT_EQ(sim.CellAt(63, 22), (platform::Cell{' ', 0x07}));
  EXPECT_EQ(sim.CellAt(20, 23), (platform::Cell{' ', 0x07}));

  // The inside is the active window, cursor home, in the window colours.
  EXPECT_EQ(platform::WindowExtent().column, 61);
  EXPECT_EQ(platform::WindowExtent().row, 21);
  EXPECT_EQ(platform::CursorColumn(), 1);
  EXPECT_EQ(platform::CursorRow(), 1);
  EXPECT_EQ(platform::TextAttribute(), inside);
}

TEST_F(FramedWindow, MonochromeFrameAndInsideAreWhiteOnBlack) {
  State().colours = WindowColours{15, 0, 15, 0};
  OpenFramedWindow(20, 6, 62, 22);
  EXPECT_EQ(sim.CellAt(20, 6), (platform::Cell{kTopLeft, 0x0F}));
  EXPECT_EQ(sim.CellAt(62, 14), (platform::Cell{kVertical, 0x0F}));
  EXPECT_EQ(sim.CellAt(40, 14), (platform::Cell{' ', 0x0F}));
}

TEST_F(FramedWindow, TightFrameHasAdjacentCornersAndNoLines) {
  platform::SetTextAttribute(0x17);
  // Both loops of DrawFrame are empty here: the line would run from column 11 to 10, the sides
  // from row 4 to 3.
  DrawFrame(10, 3, 11, 4);
  EXPECT_EQ(sim.CellAt(10, 3).character, kTopLeft);
  EXPECT_EQ(sim.CellAt(11, 3).character, kTopRight);
  EXPECT_EQ(sim.CellAt(10, 4).character, kBottomLeft);
  EXPECT_EQ(sim.CellAt(11, 4).character, kBottomRight);
  // A stray line character would have pushed the right corner out to column 12.
  EXPECT_EQ(sim.CellAt(12, 3).character, ' ');
  EXPECT_EQ(sim.CellAt(12, 4).character, ' ');
  EXPECT_EQ(platform::TextAttribute(), 0x17) << "the frame leaves the attribute as it found it";
}

TEST_F(FramedWindow, PlaceCursorAddressesCellsOfTheOpenWindow) {
  UseColourDisplay();
  OpenFramedWindow(20, 6, 62, 22);
  // The origin is (20, 6), so the 0-based target is 20 + 21 - 1 = 40 and 6 + 9 - 1 = 14, which is
  // screen cell (41, 15).
  PlaceCursor(21, 9);
  platform::WriteText("X");
  EXPECT_EQ(sim.CellAt(41, 15).character, 'X');

  platform::MoveCursor(21, 9);
  platform::WriteText("Y");
  EXPECT_EQ(sim.CellAt(41, 15).character, 'Y') << "same cell as MoveCursor inside the window";
}

TEST_F(FramedWindow, CloseRestoresAttributeCursorAndWholeScreenWindow) {
  UseColourDisplay();
  // Attribute and cursor must be set before the open, which is when they are saved.
  platform::SetTextAttribute(0x1F);
  platform::MoveCursor(7, 4);
  OpenFramedWindow(20, 6, 62, 22);
  platform::WriteText("progress");
  CloseFramedWindow();

  for (int row = 6; row <= 22; ++row) {
    for (int column = 20; column <= 62; ++column) {
      ASSERT_EQ(sim.CellAt(column, row), (platform::Cell{' ', 0x1F})) << column << "," << row;
    }
  }
  EXPECT_EQ(platform::TextAttribute(), 0x1F);
  EXPECT_EQ(platform::WindowExtent().column, 80);
  EXPECT_EQ(platform::WindowExtent().row, 25);
  EXPECT_EQ(platform::CursorColumn(), 7);
  EXPECT_EQ(platform::CursorRow(), 4);
  // The remembered origin is still the closed window's.
  EXPECT_EQ(State().windowOriginColumn, 20);
  // Until the next SetWindowWithOrigin, PlaceCursor(1, 1) would therefore still go to screen cell
  // (21, 7).
  EXPECT_EQ(State().windowOriginRow, 6);
}

TEST_F(FramedWindow, CloseWithoutOpenClearsTheStatusAreaBlackOnBlack) {
  platform::MoveCursor(55, 10);
  platform::WriteText("abcdefghijkl");  // columns 55 to 66
  CloseFramedWindow();
  EXPECT_EQ(platform::TextAttribute(), 0);
  EXPECT_EQ(sim.CellAt(55, 10), (platform::Cell{' ', 0x00}));
  EXPECT_EQ(sim.CellAt(62, 10), (platform::Cell{' ', 0x00}));
  EXPECT_EQ(sim.CellAt(20, 6), (platform::Cell{' ', 0x00}));
  EXPECT_EQ(sim.CellAt(62, 22), (platform::Cell{' ', 0x00}));
  EXPECT_EQ(sim.CellAt(63, 10), (platform::Cell{'i', 0x07})) << "outside the area text stays";
  // No open saved the cursor, so it does not return to the text; it stays where setting the
  // whole-screen window put it.
  EXPECT_EQ(platform::CursorColumn(), 1);
  EXPECT_EQ(platform::CursorRow(), 1);
}

}  // namespace
}  // namespace vorbex::display
