// A transmitter's depth and wake level at each speed, as a reach sets them.
#include "platform/line/TransmitSchedule.h"

#include <gtest/gtest.h>

namespace vorbex::platform::line {
namespace {

struct ReachCase {
  std::uint32_t bitsPerSecond;
  std::size_t depth;
  std::uint64_t wakeCharacters;
};

// A deep reach: 64 at least, 3 ms of line time up to 256, a
// wake level covering 200 us.
constexpr TransmitSchedule::Reach kDeepReach{64, 256, 3'000'000, 200'000};

class TransmitReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(TransmitReachTest, DepthAndWakeLevelFollowTheSpeed) {
  const ReachCase c = GetParam();
  TransmitSchedule schedule(c.bitsPerSecond, kDeepReach);
  EXPECT_EQ(schedule.Depth(), c.depth);
  const std::uint64_t character = schedule.CharacterNanos();

  // A burst fills it at one moment; it stays full down to the wake level.
  const std::uint64_t start = 1'000'000;
  for (std::size_t i = 0; i < c.depth; ++i) {
    ASSERT_FALSE(schedule.Full(start)) << i;
    schedule.Take(start);
  }
  EXPECT_TRUE(schedule.Full(start));
  const std::uint64_t wakeAt = start + (c.depth - c.wakeCharacters) * character;
  EXPECT_EQ(schedule.WakeMicros(start), (wakeAt + 999) / 1000);
  EXPECT_TRUE(schedule.Full(wakeAt - 1));
  EXPECT_FALSE(schedule.Full(wakeAt));
}

INSTANTIATE_TEST_SUITE_P(Speeds, TransmitReachTest,
                         ::testing::Values(ReachCase{9600, 64, 1},      // 1042 us a character
                                           ReachCase{115200, 64, 3},    // 87 us: 34 in 3 ms
                                           ReachCase{230400, 69, 5},    // 43.4 us
                                           ReachCase{460800, 138, 10},  // 21.7 us
                                           ReachCase{921600, 256, 19}   // 10.9 us: 276 in 3 ms
                                           ));

TEST(TransmitSchedule, AFifoDepthKeepsItsShortWakeLevel) {
  TransmitSchedule schedule(921600);
  EXPECT_EQ(schedule.Depth(), TransmitSchedule::kFifo);
  for (std::size_t i = 0; i < TransmitSchedule::kFifo; ++i) schedule.Take(0);
  ASSERT_TRUE(schedule.Full(0));
  // 30 us is three characters of 10.9 us.
  EXPECT_EQ(schedule.WakeMicros(0),
            ((TransmitSchedule::kFifo - 3) * schedule.CharacterNanos() + 999) / 1000);
}

}  // namespace
}  // namespace vorbex::platform::line
