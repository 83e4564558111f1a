// A batch's count and its time from its start, through a burst, a write the
// host takes part of, and a hang-up.
#include "platform/line/OutputBatch.h"

#include <gtest/gtest.h>

namespace vorbex::platform::line {
namespace {

constexpr std::uint64_t kLimit = OutputBatch::kHoldPastDueNanos;

TEST(OutputBatch, IsTimedFromItsFirstByteUntilTheHostHasTakenAll) {
  OutputBatch batch(4);
  EXPECT_FALSE(batch.HeldPast(0, 1'000'000)) << "nothing held is never past its limit";

  batch.Add(1000);
  batch.Add(9000);  // later bytes join the batch; its start stays
  EXPECT_FALSE(batch.HeldPast(kLimit, 1000 + kLimit - 1));
  EXPECT_TRUE(batch.HeldPast(kLimit, 1000 + kLimit));
  batch.Add(9500);
  batch.Add(9600);
  EXPECT_TRUE(batch.Full());

  batch.Sent(3);
  EXPECT_EQ(batch.Count(), 1u);
  EXPECT_FALSE(batch.Full());
  EXPECT_TRUE(batch.HeldPast(kLimit, 1000 + kLimit)) << "what is left keeps the start";
  batch.Restart(80'000);
  EXPECT_FALSE(batch.HeldPast(kLimit, 80'000 + kLimit - 1));
  EXPECT_TRUE(batch.HeldPast(kLimit, 80'000 + kLimit));

  batch.Sent(5);
  EXPECT_TRUE(batch.Empty()) << "the host never takes more than was held";
  batch.Add(200'000);
  EXPECT_FALSE(batch.HeldPast(kLimit, 200'000 + kLimit - 1)) << "a new batch, a new start";
  batch.Clear();
  EXPECT_TRUE(batch.Empty());
  EXPECT_FALSE(batch.HeldPast(kLimit, 1'000'000));
}

}  // namespace
}  // namespace vorbex::platform::line
