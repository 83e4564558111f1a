/*
 * Checks the status window as a user would read it, comparing whole inside rows of the simulated
 * screen with expected text. Each test fills State() first, draws the window, and then may change
 * figures and show them again. Because a comparison spans the full inside width, a digit left over
 * from an older figure or text spilled from another row makes it fail.
 */
#include "display/StatusScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/FramedWindow.h"
#include "platform/Console.h"
#include "record/TransferState.h"
#include "testing/SimulatedRun.h"

namespace vorbex::display {
namespace {

// The frame's columns 20 and 62 leave 62 - 20 - 1 = 41 between them.
constexpr int kInsideWidth = 41;

// A row of the window's inside: `text` placed at 1-based inside column
// `column`, blanks elsewhere.
std::string InsideRow(int column, const std::string& text) {
  std::string row(kInsideWidth, ' ');
  // Text running past the edge makes the row longer than 41, so the return cuts it back. Empty
  // text leaves a blank row.
  row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row.substr(0, kInsideWidth);
}

class StatusScreen : public ::testing::Test {
 protected:
  // Runs after `sim` has been constructed and before the test body, so a test can still replace
  // these values, as the monochrome one does with the colours.
  void SetUp() override {
    State().colours.windowForeground = 0;
    State().colours.windowBackground = 3;
    State().fileName = "C:\\UP\\REPORT.ZIP";
    State().portName = "COM2:";
  }
  // Row `row` of the inside (screen row 6 + row, columns 21 to 61).
  std::string Inside(int row) const { return sim.RowText(6 + row).substr(20, kInsideWidth); }

  testing::SimulatedRun sim;
};

TEST_F(StatusScreen, SendingLayoutWithoutOptions) {
  State().mode = 'S';
  State().fileSize = 51200;
  DrawStatusScreen();

  // Row 4 stays blank because the handshake's progress line is not written by DrawStatusScreen.
  // The title's trailing blank cannot be told from the padding.
  const std::vector<std::string> expected = {
      InsideRow(2, "VORBEX 2.31 18-MAR-92 "),
      InsideRow(1, ""),
      InsideRow(3, "BIOS= ON  LOG= ON  FIFO=OFF"),
      InsideRow(1, ""),
      InsideRow(3, "File: C:\\UP\\REPORT.ZIP"),
      InsideRow(3, "TransFer Time   : Calculating"),
      InsideRow(3, "File Size       : 51200"),
      InsideRow(3, "Port            : COM2:"),
      InsideRow(3, "Cur Block #     :"),
      InsideRow(3, "Cur Block Size  :"),
      InsideRow(3, "Total Bytes Sent:"),
      InsideRow(3, "Cps Last Block  :"),
      InsideRow(3, "Average Cps     :"),
      InsideRow(3, "Xfer Status     :"),
      InsideRow(3, "     ( <ESC> OR ^X to Cancel )"),
  };
  for (int row = 1; row <= 15; ++row) {
    EXPECT_EQ(Inside(row), expected[static_cast<std::size_t>(row - 1)]) << "row " << row;
  }
  // Text in the window colours, the frame in its own.
  EXPECT_EQ(sim.CellAt(22, 7), (platform::Cell{'V', 0x30}));
  // The frame colours are not set in SetUp; 0x4E comes from their start values.
  EXPECT_EQ(sim.CellAt(20, 6), (platform::Cell{201, 0x4E}));
  EXPECT_EQ(State().biosLabel, " ON");
  EXPECT_EQ(State().logLabel, " ON");
  EXPECT_EQ(State().fifoLabel, "OFF");
}

TEST_F(StatusScreen, ReceivingWithAllOptions) {
  State().mode = 'R';
  // Direct video is a console switch rather than a field of State(), and DrawStatusScreen reads it
  // when it chooses the BIOS label.
  platform::SetDirectVideo(true);
  State().logEnabled = false;
  State().fifoEnabled = true;
  DrawStatusScreen();
  EXPECT_EQ(Inside(3), InsideRow(3, "BIOS=OFF  LOG=OFF  FIFO= ON"));
  EXPECT_EQ(Inside(6), InsideRow(3, "Transfer Time   : NA"));
  EXPECT_EQ(Inside(7), InsideRow(3, "File Size       : Receiving!"));
}

TEST_F(StatusScreen, EmptyFileToSendReadsAsReceiving) {
  State().mode = 'S';
  State().fileSize = 0;
  DrawStatusScreen();
  // The two rows follow different tests: this one looks at the mode, the next at the size, so
  // together they show a mixed picture.
  EXPECT_EQ(Inside(6), InsideRow(3, "TransFer Time   : Calculating"));
  EXPECT_EQ(Inside(7), InsideRow(3, "File Size       : Receiving!"));
}

TEST_F(StatusScreen, MonochromeWindowIsWhiteOnBlack) {
  State().colours = WindowColours{15, 0, 15, 0};
  State().mode = 'S';
  DrawStatusScreen();
  EXPECT_EQ(sim.CellAt(22, 7), (platform::Cell{'V', 0x0F}));
  // Inside row 14, column 30, lies past the label, so its attribute comes from clearing the window
  // and not from written text.
  EXPECT_EQ(sim.CellAt(50, 20), (platform::Cell{' ', 0x0F}));
  EXPECT_EQ(sim.CellAt(62, 22), (platform::Cell{188, 0x0F}));
}

TEST_F(StatusScreen, LongFileNameIsCutAtTheWindowsEdge) {
  // 40 characters: 33 fit on row 5 after "File: "; nothing reaches row 6.
  const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  // The name must be longer than the 33 characters that fit, or nothing would be cut.
  ASSERT_EQ(name.size(), 40u);
  State().fileName = name;
  State().mode = 'S';
  DrawStatusScreen();
  EXPECT_EQ(Inside(5), "  File: " + name.substr(0, 33));
  // Uncut, the name's last seven characters would wrap onto this row. The label written later
  // starts at column 3, so "78" would remain in columns 1 and 2.
  EXPECT_EQ(Inside(6), InsideRow(3, "TransFer Time   : Calculating"));
  EXPECT_EQ(sim.CellAt(62, 11), (platform::Cell{186, 0x4E})) << "the frame beside row 5";
  EXPECT_EQ(Inside(7), InsideRow(3, "File Size       : Receiving!"));
}

TEST_F(StatusScreen, ProgressFiguresAndTrailingBlanksCoverOlderFigures) {
  State().mode = 'S';
  DrawStatusScreen();

  State().blockNumber = 12;
  State().blockLength = 2048;
  State().totalBytes = 24576;
  State().lastBlockCps = 11234;
  State().averageCps = 1180;
  ShowBlockProgress();
  EXPECT_EQ(Inside(9), InsideRow(3, "Cur Block #     : 12"));
  EXPECT_EQ(Inside(10), InsideRow(3, "Cur Block Size  : 2048"));
  EXPECT_EQ(Inside(11), InsideRow(3, "Total Bytes Sent: 24576"));
  EXPECT_EQ(Inside(12), InsideRow(3, "Cps Last Block  : 11234"));
  EXPECT_EQ(Inside(13), InsideRow(3, "Average Cps     : 1180"));

  // The block size and both rates are now shorter than before, which is what puts the covering
  // blanks to the test.
  State().blockNumber = 13;
  State().blockLength = 512;
  State().totalBytes = 25088;
  State().lastBlockCps = 987;
  State().averageCps = 99;
  ShowBlockProgress();
  EXPECT_EQ(Inside(9), InsideRow(3, "Cur Block #     : 13"));
  // The second blank after the colon is the padding to width 4; it replaces the 2 of 2048.
  EXPECT_EQ(Inside(10), InsideRow(3, "Cur Block Size  :  512"));
  EXPECT_EQ(Inside(12), InsideRow(3, "Cps Last Block  : 987"));
  EXPECT_EQ(Inside(13), InsideRow(3, "Average Cps     : 99"));
}

// Past the 16-bit span the block number goes on counting, and a fast
// line's rates are shown as measured.
TEST_F(StatusScreen, FiguresPastSixteenBitsAreShownWhole) {
  State().mode = 'S';
  DrawStatusScreen();
  State().blockNumber = 65535;
  ShowBlockProgress();
  // Held in 16 bits, the number would wrap to 0 here.
  ++State().blockNumber;
  // Cut to 16 bits, this rate would read 92160 - 65536 = 26624.
  State().lastBlockCps = 92160;
  State().averageCps = 91873;
  ShowBlockProgress();
  EXPECT_EQ(Inside(9), InsideRow(3, "Cur Block #     : 65536"));
  EXPECT_EQ(Inside(12), InsideRow(3, "Cps Last Block  : 92160"));
  EXPECT_EQ(Inside(13), InsideRow(3, "Average Cps     : 91873"));
}

TEST_F(StatusScreen, OneByteBlockIsShownRightAligned) {
  State().mode = 'R';
  DrawStatusScreen();
  State().blockLength = 1;
  ShowBlockProgress();
  // Three blanks of padding follow the one that belongs to the label.
  EXPECT_EQ(Inside(10), InsideRow(3, "Cur Block Size  :    1"));
}

TEST_F(StatusScreen, StatusTextsReplaceEachOtherCompletely) {
  State().mode = 'R';
  DrawStatusScreen();
  ShowStatusText("Allok! ");
  EXPECT_EQ(Inside(14), InsideRow(3, "Xfer Status     : Allok!"));
  ShowStatusText("Bad Header!");
  EXPECT_EQ(Inside(14), InsideRow(3, "Xfer Status     : Bad Header!"));
  // Six characters and five blanks make 11, the length of "Bad Header!".
  ShowStatusText("Allok!     ");
  EXPECT_EQ(Inside(14), InsideRow(3, "Xfer Status     : Allok!"));
  // Screen column 51 is inside column 31, where the last character of "Bad Header!" stood.
  EXPECT_EQ(sim.CellAt(51, 20), (platform::Cell{' ', 0x30})) << "the covering blanks";
}

}  // namespace
}  // namespace vorbex::display
