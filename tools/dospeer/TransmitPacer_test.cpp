#include "tools/dospeer/TransmitPacer.h"

#include <gtest/gtest.h>

namespace vorbex::dospeer {
namespace {

constexpr std::uint64_t kCharacterAt9600 = 1'041'666;  // 10 bits at 9600 bit/s, in ns

TEST(DosPeerPacer, EachByteWaitsOneCharacterTimeAfterThePrevious) {
  TransmitPacer pacer(9600);
  EXPECT_EQ(pacer.CharacterNanos(), kCharacterAt9600);
  pacer.Sent(5'000'000);
  EXPECT_EQ(pacer.NextStartNanos(), 5'000'000 + kCharacterAt9600);
}

TEST(DosPeerPacer, WritesLateByLessThanACharacterKeepTheLinesRate) {
  TransmitPacer pacer(9600);
  pacer.Sent(0);
  // Every write wakes 300 us after it could have gone; 100 bytes still take
  // 100 character times, not 100 times a character and a wake-up.
  for (int i = 0; i < 100; ++i) pacer.Sent(pacer.NextStartNanos() + 300'000);
  EXPECT_EQ(pacer.NextStartNanos(), 101 * kCharacterAt9600);
}

TEST(DosPeerPacer, AnIdleLineStartsTheScheduleAgain) {
  TransmitPacer pacer(9600);
  pacer.Sent(0);
  pacer.Sent(50'000'000);  // the line was idle for some 48 character times
  EXPECT_EQ(pacer.NextStartNanos(), 50'000'000 + kCharacterAt9600)
      << "no burst to catch up with the idle time";
}

}  // namespace
}  // namespace vorbex::dospeer
