#include "protocol/Statistics.h"

#include <gtest/gtest.h>

#include "display/FramedWindow.h"
#include "platform/Hardware.h"
#include "record/TransferState.h"
#include "testing/SimulatedRun.h"

namespace vorbex::protocol {
namespace {

TEST(ElapsedSeconds, CountsTicksAcrossTheWrapAndNeverGivesZero) {
  struct Case {
    TickStamp start;
    TickStamp reading;
    double seconds;
  };
  const Case cases[] = {
      {65530, 20, 26 * 100.0 / 1820},              // the low word wrapped once
      {100, 5, (5 + 65536 - 100) * 100.0 / 1820},  // midnight reset, no correction
      {7, 7, 1.0},                                 // the same tick counts as one second
      {0, 182, 10.0},
      {0, 65535, 65535 * 100.0 / 1820},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ElapsedSeconds(c.start, c.reading), c.seconds)
        << c.start << " to " << c.reading;
  }
}

TEST(FormatEstimate, MinutesAndSecondsWithoutPadding) {
  struct Case {
    std::int32_t fileSize;
    std::uint16_t cps;
    const char* text;
  };
  const Case cases[] = {
      {100000, 1434, "1 Min and 9 Sec"},
      {18005, 1, "300 Min and 5 Sec"},  // minutes are not cut to two digits
      {1000, 1434, "0 Min and 0 Sec"},
      {2147483647, 1, "35791394 Min and 7 Sec"},
  };
  for (const Case& c : cases) {
    testing::SimulatedRun sim;
    State().fileSize = c.fileSize;
    EXPECT_EQ(FormatEstimate(c.cps), c.text);
  }
}

// Accounting reads the BIOS tick word, which follows the virtual clock.
class AccountBlockTest : public ::testing::Test {
 protected:
  void StartAt(std::uint64_t microsSinceMidnight) {
    platform::LocalClock start{1992, 3, 18, 0, 0, 0, microsSinceMidnight};
    start.hour = static_cast<int>(microsSinceMidnight / 3600000000u);
    start.minute = static_cast<int>(microsSinceMidnight / 60000000u % 60);
    start.second = static_cast<int>(microsSinceMidnight / 1000000u % 60);
    sim_.SetLocalStart(start);
  }
  // Moves the virtual clock on, a millisecond at a time, to the tick word.
  void AdvanceToTick(std::uint16_t word) {
    for (int step = 0; step < 4000000 && platform::ReadBiosWord(platform::kBiosTickCount) != word;
         ++step) {
      sim_.Advance(1000);
    }
    ASSERT_EQ(platform::ReadBiosWord(platform::kBiosTickCount), word);
  }

  testing::SimulatedRun sim_;
};

TEST_F(AccountBlockTest, BlockAcrossTheTickWrap) {
  StartAt(3599000000u);  // 00:59:59, shortly before the low word wraps
  AdvanceToTick(65530);
  StartTransferClock();
  StartBlockClock();
  AdvanceToTick(20);
  AccountBlock(2048);
  const TransferState& state = State();
  EXPECT_EQ(state.nowTicks, 20);
  EXPECT_DOUBLE_EQ(state.blockSeconds, 26 * 100.0 / 1820);
  EXPECT_EQ(state.lastBlockCps, 1434);  // 1433.6 rounded
  EXPECT_EQ(state.totalBytes, 2048);
  EXPECT_EQ(state.averageCps, 1434);
}

// The transfer clock runs from its own start; the block clock restarts.
TEST_F(AccountBlockTest, SecondBlockAgainstBothClocks) {
  StartAt(3597000000u);
  AdvanceToTick(65500);
  StartTransferClock();
  StartBlockClock();
  AccountBlock(2048);  // same tick: one second
  EXPECT_EQ(State().lastBlockCps, 2048);
  EXPECT_EQ(State().averageCps, 2048);
  EXPECT_DOUBLE_EQ(State().totalSeconds, 1.0);

  AdvanceToTick(65530);
  StartBlockClock();
  AdvanceToTick(20);  // block: 26 ticks; transfer: 56 ticks
  AccountBlock(1000);
  const TransferState& state = State();
  EXPECT_EQ(state.totalBytes, 3048);
  EXPECT_EQ(state.lastBlockCps, 700);  // 1000 / 1.4286 = 700.0
  EXPECT_EQ(state.averageCps, 991);    // 3048 / 3.0769 = 990.6
  EXPECT_DOUBLE_EQ(state.totalSeconds, 56 * 100.0 / 1820);
}

// The average can exceed what 16 bits hold (a 921600-baud line carries
// about 92000 characters a second): it is kept as it is.
TEST_F(AccountBlockTest, AverageAbove65535IsKeptWhole) {
  StartTransferClock();
  StartBlockClock();
  for (int block = 0; block < 33; ++block) AccountBlock(2048);  // 67584 bytes in one "second"
  EXPECT_EQ(State().totalBytes, 67584);
  EXPECT_EQ(State().averageCps, 67584);
  EXPECT_EQ(State().lastBlockCps, 2048);
}

TEST(ShowEstimate, OverwritesCalculatingOnRowSix) {
  testing::SimulatedRun sim;
  TransferState& state = State();
  state.fileSize = 100000;
  state.averageCps = 1434;
  display::OpenFramedWindow(20, 6, 62, 22);
  display::PlaceCursor(3, 6);
  platform::WriteText("TransFer Time   : Calculating");
  ShowEstimate();
  const int row = state.windowOriginRow + 6;
  const int column = state.windowOriginColumn + 3;
  EXPECT_EQ(sim.RowText(row).substr(static_cast<std::size_t>(column - 1), 33),
            "TransFer Time   : 1 Min and 9 Sec");
}

}  // namespace
}  // namespace vorbex::protocol
