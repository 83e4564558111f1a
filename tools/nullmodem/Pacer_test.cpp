/*
 * Checks one direction's pacing and bit damage with made-up clock values, so no test waits on a
 * real clock, and then the command line parser. The pacing tests feed read times in and compare
 * the arrival times that come back. Each call moves the line's state on, so the order of calls is
 * part of what is tested.
 */
#include "tools/nullmodem/Pacer.h"

#include <gtest/gtest.h>

#include "tools/nullmodem/Options.h"

namespace vorbex::nullmodem {
namespace {

TEST(Pacer, BytesLeaveOneCharacterTimeApartWithoutDrift) {
  // 10 bits at 115200 bit/s: 86805.55... ns; over 115200 bytes the schedule
  // must come to exactly 10 s.
  Pacer pacer(115200, 0);
  const std::uint64_t first = pacer.Schedule(1'000);
  EXPECT_EQ(first, 1'000 + 86'805u);
  std::uint64_t last = first;
  // All the bytes share one read time, so each queues behind its predecessor. With the fraction
  // dropped, 115200 times 86805 ns would end 64000 ns short of 10 s.
  for (int i = 1; i < 115200; ++i) last = pacer.Schedule(1'000);
  EXPECT_EQ(last, 1'000 + 10 * kNanosPerSecond);
}

TEST(Pacer, IdleLineStartsFromTheReadTimeAndLatencyIsAdded) {
  Pacer pacer(9600, 5'000'000);
  EXPECT_EQ(pacer.Schedule(0), 1'041'666u + 5'000'000);
  EXPECT_EQ(pacer.Schedule(0), 2'083'333u + 5'000'000) << "queued behind the first";
  // The line fell free at 2083333 ns, long before this read. The third of a nanosecond left over
  // must go too: added to this byte's two thirds, it would make 1041667.
  EXPECT_EQ(pacer.Schedule(100'000'000), 100'000'000u + 1'041'666 + 5'000'000)
      << "line was idle meanwhile";
}

TEST(BitErrors, SeededDamageRepeatsAndZeroRateChangesNothing) {
  BitErrors none(0.0, 7);
  BitErrors a(0.05, 42);
  BitErrors b(0.05, 42);
  BitErrors other(0.05, 43);
  int changed = 0;
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    EXPECT_EQ(none.Apply(byte), byte);
    const std::uint8_t damaged = a.Apply(byte);
    // Both generators must see one call per byte to stay in step, as the damage depends on how
    // many draws came before.
    EXPECT_EQ(b.Apply(byte), damaged);
    if (damaged != byte) ++changed;
    if (other.Apply(byte) != damaged) differs = true;
  }
  // 1 - 0.95^8 of the bytes, about 337 of 1000.
  EXPECT_GT(changed, 250);
  EXPECT_LT(changed, 430);
  EXPECT_TRUE(differs);

  // At rate 1 every bit flips whatever the seed, so the result is the exact complement.
  BitErrors all(1.0, 1);
  EXPECT_EQ(all.Apply(0x0F), 0xF0);
}

TEST(Options, ParsesTheCommandLineAndRejectsBadOnes) {
  const ParseResult full =
      ParseOptions({"--baud", "921600", "--latency-ms", "20", "--bit-error-rate", "0.001", "--seed",
                    "9", "--hangup-after-bytes", "100", "--duration-s", "5", "--link", "/tmp/a",
                    "/tmp/b", "--stats", "s.json"});
  // An assertion that stops the test, since the lines below dereference the optional.
  ASSERT_TRUE(full.options) << full.error;
  EXPECT_EQ(full.options->baud, 921600u);
  EXPECT_EQ(full.options->latencyMs, 20u);
  EXPECT_DOUBLE_EQ(full.options->bitErrorRate, 0.001);
  EXPECT_EQ(full.options->seed, 9u);
  EXPECT_EQ(full.options->hangupAfterBytes, 100u);
  EXPECT_EQ(full.options->durationS, 5u);
  EXPECT_EQ(full.options->linkB, "/tmp/b");
  EXPECT_EQ(full.options->statsFile, "s.json");

  const ParseResult none = ParseOptions({});
  ASSERT_TRUE(none.options);
  EXPECT_EQ(none.options->baud, 115200u);
  EXPECT_EQ(none.options->delivery, DeliveryModel::kFifo);

  const std::vector<std::vector<std::string>> bad = {
      {"--baud"},
      {"--baud", "0"},
      {"--baud", "12x"},
      {"--bit-error-rate", "0.1"},  // without a seed
      {"--bit-error-rate", "1.5", "--seed", "1"},
      {"--hangup-after-ms", "5", "--hangup-after-bytes", "5"},
      {"--link", "/tmp/a"},
      {"--frobnicate"},
  };
  for (const auto& arguments : bad) {
    const ParseResult result = ParseOptions(arguments);
    EXPECT_FALSE(result.options) << arguments[0];
    EXPECT_FALSE(result.error.empty());
  }
}

}  // namespace
}  // namespace vorbex::nullmodem
