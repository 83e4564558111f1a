// The modem lines of a serial port behind a line double whose TIOCMGET
// costs 1 ms, as on a USB adapter: a block's worth of looks at DCD and CTS
// (one a character at 115200 bit/s) must make only a few such reads, and a
// dropped carrier must still show within a few milliseconds.
#include "platform/line/ModemLines.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

namespace vorbex::platform::line {
namespace {

constexpr std::uint64_t kCharacterMicros = 87;  // 10 bits at 115200 bit/s
constexpr int kBlockCharacters = 2048 + 4;
constexpr std::uint64_t kReadCostMicros = 1000;

class UsbAdapterDouble final : public ModemLineSource {
 public:
  explicit UsbAdapterDouble(bool hasCounters) : hasCounters_(hasCounters) {}
  bool ReadLines(int& lines) override {
    ++lineReads;
    clock += kReadCostMicros;  // a USB round trip
    lines = lines_;
    return true;
  }
  bool ReadCounters(ModemCounters& counters) override {
    counters = counters_;
    return hasCounters_;
  }
  // The carrier goes away; the kernel counts the change.
  void DropCarrier() {
    lines_ &= ~TIOCM_CAR;
    ++counters_.dcd;
  }

  int lineReads = 0;
  std::uint64_t clock = 0;

 private:
  bool hasCounters_;
  int lines_ = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR;
  ModemCounters counters_;
};

// Looks at the lines once a character for `characters`; returns when the
// carrier was first seen gone (0: never).
std::uint64_t LookEveryCharacter(ModemLineState& state, UsbAdapterDouble& device, int characters) {
  for (int i = 0; i < characters; ++i) {
    device.clock += kCharacterMicros;
    if ((state.Lines(device.clock) & TIOCM_CAR) == 0) return device.clock;
  }
  return 0;
}

TEST(ModemLines, WithChangeCountersTheLinesAreReadOnlyWhenTheyMove) {
  UsbAdapterDouble device(true);
  ModemLineState state(device, 0);
  ASSERT_TRUE(state.HasCounters());
  EXPECT_EQ(device.lineReads, 1) << "once at the start";
  EXPECT_EQ(LookEveryCharacter(state, device, kBlockCharacters), 0u);
  EXPECT_EQ(device.lineReads, 1) << "a quiet block costs no round trip";

  state.NoteWait();
  device.DropCarrier();
  const std::uint64_t droppedAt = device.clock;
  const std::uint64_t seenAt = LookEveryCharacter(state, device, 100);
  ASSERT_NE(seenAt, 0u);
  EXPECT_LE(seenAt - droppedAt,
            ModemLineState::kCounterMaxAgeMicros + kCharacterMicros + kReadCostMicros);
  EXPECT_EQ(device.lineReads, 2);
}

TEST(ModemLines, WithoutCountersTheLinesAreReadEveryFewMilliseconds) {
  UsbAdapterDouble device(false);
  ModemLineState state(device, 0);
  ASSERT_FALSE(state.HasCounters());
  EXPECT_EQ(LookEveryCharacter(state, device, kBlockCharacters), 0u);
  // The block takes 178 ms of line time plus the reads' own cost.
  const std::uint64_t blockMicros = device.clock;
  EXPECT_LE(device.lineReads,
            static_cast<int>(blockMicros / ModemLineState::kFallbackMaxAgeMicros) + 2);
  EXPECT_LE(static_cast<std::uint64_t>(device.lineReads) * kReadCostMicros, blockMicros / 4)
      << "the reads take a small part of the block's time";

  device.DropCarrier();
  const std::uint64_t droppedAt = device.clock;
  const std::uint64_t seenAt = LookEveryCharacter(state, device, 200);
  ASSERT_NE(seenAt, 0u);
  EXPECT_LE(seenAt - droppedAt,
            ModemLineState::kFallbackMaxAgeMicros + kCharacterMicros + kReadCostMicros);
}

}  // namespace
}  // namespace vorbex::platform::line
