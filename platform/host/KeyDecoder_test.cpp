// Keys from a terminal and from a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/KeyDecoder.h"
#include "platform/host/KeyInput.h"

namespace vorbex::platform::host {
namespace {

// A key without a character code fills two entries here, as 0, 72 for cursor up. Values are
// widened to int to compare with the expected lists.
std::vector<int> Drain(KeyDecoder& decoder) {
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.TakeKey());
  return keys;
}

TEST(KeyDecoder, TerminalSequences) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> keys;  // after the escape timeout has passed
  } cases[] = {
      {"lone Esc", "\x1b", {27}},
      {"Ctrl-X", "\x18", {24}},
      {"Ctrl-C is the Esc key", "\x03", {27}},
      {"Ctrl-C inside a sequence", "\x1b[1\x03", {27}},
      {"printable", "aZ", {'a', 'Z'}},
      {"DEL is backspace", "\x7f", {8}},
      {"cursor up", "\x1b[A", {0, 72}},
      {"cursor keys", "\x1b[B\x1b[C\x1b[D", {0, 80, 0, 77, 0, 75}},
      {"application cursor key", "\x1bOA", {0, 72}},
      {"F1 as SS3", "\x1bOP", {0, 59}},
      {"F5 and F10", "\x1b[15~\x1b[21~", {0, 63, 0, 68}},
      {"home end delete", "\x1b[1~\x1b[F\x1b[3~", {0, 71, 0, 79, 0, 83}},
      {"modified arrow", "\x1b[1;5A", {0, 72}},
      {"console F1", "\x1b[[A", {0, 59}},
      {"unknown sequence dropped", "\x1b[200~x", {'x'}},
      {"Alt-x dropped", "\x1bx", {}},
      {"two Esc presses", "\x1b\x1b", {27, 27}},
      {"Esc then arrow", "\x1b\x1b[A", {27, 0, 72}},
      {"incomplete sequence dropped", "\x1b[1", {}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder(KeyDecoder::Source::Terminal);
    // All bytes carry the same time, 1000, so no timeout can split a sequence; only what is still
    // incomplete after the last byte is left for Expire at 31000.
    for (char b : c.bytes) decoder.Feed(static_cast<std::uint8_t>(b), 1000);
    decoder.Expire(1000 + kEscapeTimeoutMicros);
    EXPECT_EQ(Drain(decoder), c.keys) << c.name;
  }
}

TEST(KeyDecoder, EscWaitsForTheTimeoutAndNotLonger) {
  KeyDecoder decoder(KeyDecoder::Source::Terminal);
  // ESC at 5000 gives the deadline 35000; one microsecond before it no key may show.
  decoder.Feed(0x1b, 5000);
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), 5000 + kEscapeTimeoutMicros);
  decoder.Expire(5000 + kEscapeTimeoutMicros - 1);
  EXPECT_FALSE(decoder.HasKey());
  // A byte of a sequence inside the timeout makes it a sequence, not Esc.
  decoder.Feed('[', 5000 + kEscapeTimeoutMicros - 1);
  // This byte comes at 35000, the deadline the ESC alone had, and must still complete the
  // sequence.
  decoder.Feed('A', 5000 + kEscapeTimeoutMicros);
  EXPECT_EQ(Drain(decoder), (std::vector<int>{0, 72}));
  EXPECT_FALSE(decoder.Deadline().has_value());

  decoder.Feed(0x1b, 100000);
  // The deadline itself counts as passed: at 130000 the ESC is settled.
  decoder.Expire(100000 + kEscapeTimeoutMicros);
  EXPECT_EQ(Drain(decoder), std::vector<int>{27});
}

TEST(KeyDecoder, StreamBytesAreKeysUnchanged) {
  KeyDecoder decoder(KeyDecoder::Source::Stream);
  const std::vector<int> bytes{0x1b, '[', 'A', 0x7f, 0x18, 0x03};
  // No Expire follows, so a stream's ESC must be a key at once, not held as the start of a
  // sequence.
  for (int b : bytes) decoder.Feed(static_cast<std::uint8_t>(b), 0);
  EXPECT_EQ(Drain(decoder), bytes);
  EXPECT_FALSE(decoder.Deadline().has_value());
}

TEST(KeyInput, PipeBytesThenEndOfInputMeansNoKey) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  KeyInput input(ends[0], KeyDecoder::Source::Stream);
  EXPECT_FALSE(input.KeyWaiting(0));  // nothing written yet: does not block
  EXPECT_EQ(input.PollDescriptor(), ends[0]);
  ASSERT_EQ(::write(ends[1], "\x18\x1b", 2), 2);
  // One Pump reads both bytes, so the TakeKey calls below find them already decoded.
  EXPECT_TRUE(input.KeyWaiting(0));
  EXPECT_EQ(input.TakeKey(0), 0x18);
  EXPECT_EQ(input.TakeKey(0), 0x1b);
  ::close(ends[1]);
  // With the write end closed, read returns 0 and KeyInput marks itself ended, which turns
  // PollDescriptor to -1.
  EXPECT_FALSE(input.KeyWaiting(0));
  EXPECT_EQ(input.PollDescriptor(), -1);  // no longer polled after the end
  EXPECT_FALSE(input.KeyWaiting(0));
  ::close(ends[0]);
}

TEST(KeyInput, TerminalEscSettledAtEndOfInput) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  KeyInput input(ends[0], KeyDecoder::Source::Terminal);
  ASSERT_EQ(::write(ends[1], "\x1b", 1), 1);
  // The ESC is read at time 0 but gives no key yet, since a sequence may follow. The write end
  // stays open during the checks, so it is the timeout at 30000 that settles it.
  EXPECT_FALSE(input.KeyWaiting(0));
  EXPECT_TRUE(input.Deadline().has_value());
  EXPECT_TRUE(input.KeyWaiting(kEscapeTimeoutMicros));
  EXPECT_EQ(input.TakeKey(kEscapeTimeoutMicros), 27);
  ::close(ends[1]);
  ::close(ends[0]);
}

TEST(KeyInput, NoDescriptorGivesNoKeys) {
  // A negative descriptor counts as ended from the start, so neither poll nor read is called.
  KeyInput input(-1, KeyDecoder::Source::Stream);
  EXPECT_FALSE(input.KeyWaiting(0));
  EXPECT_EQ(input.PollDescriptor(), -1);
  EXPECT_EQ(input.TakeKey(0), 0);
}

}  // namespace
}  // namespace vorbex::platform::host
