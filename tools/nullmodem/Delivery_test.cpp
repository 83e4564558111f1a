#include "tools/nullmodem/Delivery.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorbex::nullmodem {
namespace {

// 115200 baud: a character time of 86805 ns (as the delivery counts it).
constexpr std::uint32_t kBaud = 115200;
constexpr std::uint64_t kChar = 86'805;

ByteQueue Arriving(const std::vector<std::uint64_t>& times) {
  ByteQueue queue;
  for (std::uint64_t t : times) queue.emplace_back(t, std::uint8_t{0});
  return queue;
}

// Bytes arriving back to back from `start`, one character time apart.
std::vector<std::uint64_t> BackToBack(std::uint64_t start, std::size_t count) {
  std::vector<std::uint64_t> times;
  for (std::size_t i = 0; i < count; ++i) times.push_back(start + i * kChar);
  return times;
}

// Every handover of the whole queue, as (time, bytes), computed the way the
// cable asks: the next handover, then what is handed over by then.
std::vector<std::pair<std::uint64_t, std::size_t>> Handovers(DeliveryModel model,
                                                             const ByteQueue& queue) {
  const Delivery delivery(model, kBaud);
  std::vector<std::pair<std::uint64_t, std::size_t>> out;
  for (std::size_t from = 0; from < queue.size();) {
    const std::uint64_t at = delivery.Next(queue, from).atNanos;
    // fifo hands over whatever has arrived whenever the cable wakes; the
    // others hold bytes back until their handover.
    if (model != DeliveryModel::kFifo) {
      EXPECT_EQ(delivery.HandedOverBy(queue, from, at - 1), 0u)
          << "nothing before the handover, at " << at;
    }
    const std::size_t count = delivery.HandedOverBy(queue, from, at);
    if (count == 0) {
      ADD_FAILURE() << "a handover at " << at << " hands over nothing";
      break;
    }
    out.emplace_back(at, count);
    from += count;
  }
  return out;
}

TEST(Delivery, ByteHandsEachByteOverAsItArrives) {
  const ByteQueue queue = Arriving({1'000, 2'000, 2'000, 9'000});
  using H = std::vector<std::pair<std::uint64_t, std::size_t>>;
  EXPECT_EQ(Handovers(DeliveryModel::kByte, queue), (H{{1'000, 1}, {2'000, 2}, {9'000, 1}}));
  const Delivery delivery(DeliveryModel::kByte, kBaud);
  EXPECT_TRUE(delivery.Next(Arriving({5'000}), 0).onTime) << "the last byte queued";
  EXPECT_FALSE(delivery.Next(queue, 0).onTime);
}

TEST(Delivery, Trigger8HandsOverEightOrTimesOutFourCharactersAfterTheLast) {
  using H = std::vector<std::pair<std::uint64_t, std::size_t>>;
  // A frame of 20 bytes back to back: two triggers at the 8th and the 16th
  // byte, then the 4 left over 4 character times after the last of them.
  EXPECT_EQ(Handovers(DeliveryModel::kTrigger8, Arriving(BackToBack(0, 20))),
            (H{{7 * kChar, 8}, {15 * kChar, 8}, {19 * kChar + 4 * kChar, 4}}));
  // A reply of 4 bytes: only the time-out hands it over.
  EXPECT_EQ(Handovers(DeliveryModel::kTrigger8, Arriving(BackToBack(1'000, 4))),
            (H{{1'000 + 7 * kChar, 4}}));
  // A gap longer than the time-out ends the pending group; a shorter one does not.
  std::vector<std::uint64_t> gapped = BackToBack(0, 3);
  gapped.push_back(2 * kChar + 4 * kChar + 1);  // just after the time-out
  gapped.push_back(gapped.back() + 4 * kChar);  // exactly at its own time-out: joins
  EXPECT_EQ(Handovers(DeliveryModel::kTrigger8, Arriving(gapped)),
            (H{{6 * kChar, 3}, {gapped.back() + 4 * kChar, 2}}));
}

TEST(Delivery, Trigger8WaitsForAByteThatArrivesBeforeTheTimeOut) {
  // The cable reads more from the sender while 3 bytes are pending: the
  // handover it expected moves on with the newcomer.
  const Delivery delivery(DeliveryModel::kTrigger8, kBaud);
  ByteQueue queue = Arriving(BackToBack(0, 3));
  EXPECT_EQ(delivery.Next(queue, 0).atNanos, 6 * kChar);
  queue.emplace_back(5 * kChar, 0);
  EXPECT_EQ(delivery.HandedOverBy(queue, 0, 6 * kChar), 0u);
  EXPECT_EQ(delivery.Next(queue, 0).atNanos, 9 * kChar);
  EXPECT_TRUE(delivery.Next(queue, 0).onTime);
}

TEST(Delivery, Usb1msHandsOverAtEveryMillisecondWhatArrivedByThen) {
  using H = std::vector<std::pair<std::uint64_t, std::size_t>>;
  // 30 bytes from 0.5 ms on, 86.8 us apart: 6 arrive by the first
  // boundary, then 12 or 11 a frame, the last one alone.
  const std::uint64_t start = 500'000;
  const ByteQueue queue = Arriving(BackToBack(start, 30));
  const auto handovers = Handovers(DeliveryModel::kUsb1ms, queue);
  ASSERT_EQ(handovers.size(), 4u);
  EXPECT_EQ(handovers[0], (std::pair<std::uint64_t, std::size_t>{1'000'000, 6}));
  EXPECT_EQ(handovers[1], (std::pair<std::uint64_t, std::size_t>{2'000'000, 12}));
  EXPECT_EQ(handovers[2], (std::pair<std::uint64_t, std::size_t>{3'000'000, 11}));
  EXPECT_EQ(handovers[3], (std::pair<std::uint64_t, std::size_t>{4'000'000, 1}));
  // A byte exactly on a boundary goes in that frame.
  EXPECT_EQ(Handovers(DeliveryModel::kUsb1ms, Arriving({2'000'000})), (H{{2'000'000, 1}}));
}

TEST(Delivery, FifoGoesInBatchesAndShortRunsByteByByte) {
  using H = std::vector<std::pair<std::uint64_t, std::size_t>>;
  // 40 bytes: batches of 16 at their last byte's time, then the last 8 as
  // one batch ending the run (on time), as the cable always did.
  EXPECT_EQ(Handovers(DeliveryModel::kFifo, Arriving(BackToBack(0, 40))),
            (H{{15 * kChar, 16}, {31 * kChar, 16}, {39 * kChar, 8}}));
  // A reply of 4 bytes goes byte by byte, each on time.
  EXPECT_EQ(Handovers(DeliveryModel::kFifo, Arriving(BackToBack(0, 4))),
            (H{{0, 1}, {kChar, 1}, {2 * kChar, 1}, {3 * kChar, 1}}));
  const Delivery delivery(DeliveryModel::kFifo, kBaud);
  EXPECT_TRUE(delivery.Next(Arriving(BackToBack(0, 4)), 0).onTime);
  EXPECT_FALSE(delivery.Next(Arriving(BackToBack(0, 40)), 0).onTime);
  // Never more than 2 ms after a byte's own time, however slowly they come.
  EXPECT_EQ(delivery.Next(Arriving(BackToBack(0, 8)), 0).atNanos, 7 * kChar);
  ByteQueue slow =
      Arriving({0, 1'500'000, 2'500'000, 3'000'000, 3'100'000, 3'200'000, 3'300'000, 3'400'000});
  EXPECT_EQ(delivery.Next(slow, 0).atNanos, 2'000'000u);
  EXPECT_EQ(delivery.HandedOverBy(slow, 0, 2'000'000), 2u);
}

TEST(Delivery, ModelsAreNamed) {
  EXPECT_EQ(DeliveryModelNamed("fifo"), DeliveryModel::kFifo);
  EXPECT_EQ(DeliveryModelNamed("byte"), DeliveryModel::kByte);
  EXPECT_EQ(DeliveryModelNamed("trigger8"), DeliveryModel::kTrigger8);
  EXPECT_EQ(DeliveryModelNamed("usb1ms"), DeliveryModel::kUsb1ms);
  EXPECT_EQ(DeliveryModelNamed("usb"), std::nullopt);
}

}  // namespace
}  // namespace vorbex::nullmodem
