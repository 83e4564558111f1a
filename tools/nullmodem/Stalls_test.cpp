#include "tools/nullmodem/Stalls.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/nullmodem/Pacer.h"

namespace vorbex::nullmodem {
namespace {

// 115200 baud: a character time of 86805 ns, as the Pacer's first byte has it.
constexpr std::uint32_t kBaud = 115200;
constexpr std::uint64_t kChar = 86'805;
constexpr std::uint64_t kStall = 1'500'000'000;

// The counts at which stalls begin while `total` bytes are carried in
// steps of at most `step`, each step cut at the next stall as the cable does.
std::vector<std::uint64_t> StallsWhileCarrying(StallSchedule schedule, std::uint64_t total,
                                               std::uint64_t step) {
  std::vector<std::uint64_t> begun;
  std::uint64_t carried = 0;
  for (;;) {
    if (schedule.Begins(carried)) begun.push_back(carried);
    if (carried == total) break;
    carried += std::min({step, total - carried, schedule.BytesBeforeNext(carried)});
  }
  return begun;
}

TEST(StallSchedule, StallsBeginExactlyAtTheirCounts) {
  using Counts = std::vector<std::uint64_t>;
  const struct {
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> every;
    Counts begun;
  } cases[] = {
      {100, std::nullopt, {100}},
      {100, 250, {100, 350, 600, 850}},
      {std::nullopt, 300, {300, 600, 900}},
      {0, std::nullopt, {0}},        // the line starts stalled
      {1000, std::nullopt, {1000}},  // reached by the last byte
      {1001, std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    for (std::uint64_t step : {1u, 16u, 4096u}) {
      EXPECT_EQ(StallsWhileCarrying(StallSchedule(c.after, c.every), 1000, step), c.begun)
          << "after " << c.after.value_or(0) << ", every " << c.every.value_or(0) << ", step "
          << step;
    }
  }
  const StallSchedule none(std::nullopt, std::nullopt);
  EXPECT_EQ(none.BytesBeforeNext(0), UINT64_MAX);
}

// Ten bytes read at once at time 0, queued as the cable queues them.
ByteQueue QueuedAtOnce(Pacer& pacer) {
  ByteQueue queue;
  for (std::uint8_t byte = 0; byte < 10; ++byte) queue.emplace_back(pacer.Schedule(0), byte);
  return queue;
}

TEST(Stall, HoldsEveryByteOnItsWayForItsLengthAndLosesNone) {
  Pacer pacer(kBaud, 0);
  Pacer unstalled(kBaud, 0);
  ByteQueue queue = QueuedAtOnce(pacer);
  const ByteQueue before = QueuedAtOnce(unstalled);
  // The stall begins between the 3rd and the 4th byte's arrival, with the
  // first two written already and the 3rd due but not yet handed over.
  const std::uint64_t now = 3 * kChar + 10;
  ASSERT_TRUE(before[2].first <= now && before[3].first > now);
  queue.erase(queue.begin(), queue.begin() + 2);
  HoldBack(queue, 0, now, kStall);
  pacer.Stall(now, kStall);

  ASSERT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue[0].first, now + kStall) << "a byte already due arrives as the stall ends";
  for (std::size_t i = 0; i < queue.size(); ++i) {
    EXPECT_EQ(queue[i].second, before[i + 2].second) << "same bytes, same order";
    if (i > 0) {
      EXPECT_EQ(queue[i].first, before[i + 2].first + kStall) << "paced as before";
    }
  }
  const Delivery delivery(DeliveryModel::kByte, kBaud);
  EXPECT_EQ(delivery.HandedOverBy(queue, 0, now + kStall - 1), 0u) << "nothing during the stall";

  // A byte read during the stall follows the held ones at the line's pace,
  // as if the stall were cut out of the line's time.
  EXPECT_EQ(pacer.Schedule(now + 1'000), unstalled.Schedule(now + 1'000) + kStall);
  // One read once the line is idle again starts from its read time.
  const std::uint64_t later = now + 2 * kStall;
  EXPECT_EQ(pacer.Schedule(later), later + kChar);
}

TEST(Stall, AnIdleLineCarriesNothingUntilTheStallEnds) {
  constexpr std::uint64_t kLatency = 2'000'000;
  Pacer pacer(kBaud, kLatency);
  const std::uint64_t now = 5'000'000;
  pacer.Stall(now, kStall);
  EXPECT_EQ(pacer.Schedule(now + 1), now + kStall + kChar + kLatency)
      << "read during the stall: out after it, then the latency";
  // A second stall with the first four bytes of a queue handed over already.
  ByteQueue queue = QueuedAtOnce(pacer);
  const ByteQueue before = queue;
  HoldBack(queue, 4, now, kStall);
  EXPECT_EQ(queue[3], before[3]) << "handed over: untouched";
  EXPECT_EQ(queue[4].first, before[4].first + kStall);
}

}  // namespace
}  // namespace vorbex::nullmodem
