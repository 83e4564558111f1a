// The plain-text output as a file or a pipe receives it: the console is
// written as the program writes it, on a virtual clock, and the lines that
// come out are compared one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/console/Display.h"
#include "platform/console/PlainTextDisplay.h"
#include "platform/sim/PlatformResets.h"

namespace vorbex::platform::console {
namespace {

struct OutLine {
  std::uint64_t atMicros;
  std::string text;
};

class PlainTextTest : public ::testing::Test {
 protected:
  std::uint64_t nowMicros = 0;
  std::string partial;
  std::vector<OutLine> lines;
  PlainTextDisplay display{[this](std::string_view text) {
                             for (char c : text) {
                               if (c != '\n') {
                                 partial.push_back(c);
                                 continue;
                               }
                               lines.push_back({nowMicros, partial});
                               partial.clear();
                             }
                             return true;
                           },
                           [this] { return nowMicros; }};

  void SetUp() override {
    sim::ResetConsoleState();
    InstallDisplay(&display);
  }
  void TearDown() override {
    InstallDisplay(nullptr);
    sim::ResetConsoleState();
  }
  static void At(int column, int row, std::string_view text) {
    MoveCursor(column, row);
    WriteText(text);
  }
  static void NumberAt(int column, int row, std::int32_t value, int width = 0) {
    MoveCursor(column, row);
    WriteNumber(value, width);
  }
  // The program waits: the clock moves and the console is flushed.
  void Wait(std::uint64_t micros) {
    FlushDisplay();
    nowMicros += micros;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const OutLine& line : lines) texts.push_back(line.text);
    return texts;
  }
  // A framed window at screen columns 20-62, rows 6-22, with labels.
  static void DrawWindow() {
    At(20, 6, "\xC9" + std::string(41, '\xCD') + "\xBB");
    for (int row = 7; row < 22; ++row) {
      At(20, row, "\xBA");
      At(62, row, "\xBA");
    }
    At(20, 22, "\xC8" + std::string(41, '\xCD') + "\xBC");
    At(22, 14, "Cur Block #     :");
    At(22, 15, "Cur Block Size  :");
    At(22, 16, "Total Bytes Sent:");
    At(22, 19, "Xfer Status     :");
  }
};

TEST_F(PlainTextTest, MessagesRowsAndStatusTextsLineByLine) {
  WriteNewLine();
  WriteText("  VORBEX 2.31 18-MAR-92 ");
  WriteNewLine();
  WriteText(" VORBEX needs this input:");
  WriteNewLine();
  At(1, 4, "Syncronizing! <ESC> or <CTRL-X> to abort!");
  Wait(100'000);
  At(1, 4, "Syncronized!  <ESC> or <CTRL-X> to abort at block end!");
  DrawWindow();
  At(40, 19, "Allok!     ");
  NumberAt(40, 14, 109);
  NumberAt(40, 15, 2048, 4);
  NumberAt(40, 16, 221184);
  Wait(100'000);
  At(40, 19, "Bad CRC!   ");
  Wait(100'000);
  At(40, 19, "Resend #1");
  Wait(100'000);
  At(40, 19, "Resend #2");
  Wait(100'000);
  At(40, 19, "Allok!   ");
  NumberAt(40, 15, 992, 4);  // a row's figures move inside their width
  EXPECT_TRUE(display.Finish());
  const std::vector<std::string> expected = {
      "",
      "  VORBEX 2.31 18-MAR-92 ",
      " VORBEX needs this input:",
      "Syncronizing! <ESC> or <CTRL-X> to abort!",
      "Syncronized!  <ESC> or <CTRL-X> to abort at block end!",
      // The frame's top and bottom in ASCII.
      "+" + std::string(41, '=') + "+",
      "+" + std::string(41, '=') + "+",
      "Cur Block #     :",
      "Cur Block Size  :",
      "Total Bytes Sent:",
      // The status text follows its label on the same row: one line.
      "Xfer Status     : Allok!",
      "Cur Block #     : 109",
      "Cur Block Size  : 2048",
      "Total Bytes Sent: 221184",
      "Xfer Status     : Bad CRC!",
      "Xfer Status     : Resend #1",
      "Xfer Status     : Resend #2",
      "Xfer Status     : Allok!",
      "Cur Block Size  :  992",
  };
  EXPECT_EQ(Texts(), expected);
}

// Blocks every 180 ms, as at 115200 baud: each row's figures come out at
// most once a second, the rows of one update together (a block number with
// its own byte count), and the last figures at the end.
TEST_F(PlainTextTest, FiguresAtMostOnceASecondAsOnePicture) {
  DrawWindow();
  At(22, 17, "Cps Last Block  :");
  const int blocks = 40;
  for (int block = 1; block <= blocks; ++block) {
    NumberAt(40, 14, block);
    NumberAt(40, 16, (block - 1) * 2048);
    // The rate repeats itself for a few blocks, so its row changes at
    // other times than the block number's.
    NumberAt(40, 17, block % 3 == 0 ? 9318 : 12425);
    WriteText("   ");
    Wait(180'000);
  }
  EXPECT_TRUE(display.Finish());

  const std::uint64_t endMicros = nowMicros;
  std::map<std::string, std::uint64_t> lastAt;
  int shownBlock = 0;
  int blockLines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    const std::size_t colon = text.find(": ");
    if (colon == std::string::npos) continue;
    const std::string label = text.substr(0, colon);
    if (lastAt.count(label) != 0 && lines[i].atMicros < endMicros) {
      EXPECT_GE(lines[i].atMicros - lastAt[label], 1'000'000u) << "line " << i << ": " << text;
    }
    lastAt[label] = lines[i].atMicros;
    if (label == "Cur Block #     ") {
      shownBlock = std::stoi(text.substr(colon + 2));
      ++blockLines;
    }
    if (label == "Total Bytes Sent") {
      EXPECT_EQ(std::stoi(text.substr(colon + 2)), (shownBlock - 1) * 2048) << "line " << i;
    }
  }
  EXPECT_EQ(shownBlock, blocks) << "the last block number comes out at the end";
  EXPECT_GE(blockLines, 6);  // about 7.2 s of blocks
  EXPECT_LE(blockLines, 9);
  EXPECT_EQ(lines.back().text, "Total Bytes Sent: " + std::to_string((blocks - 1) * 2048));
}

}  // namespace
}  // namespace vorbex::platform::console
