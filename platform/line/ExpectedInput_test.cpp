// How long a wait lasts for expected input, as runs are announced, read
// and waited for: a table of steps per run, with the times they happen at.
#include "platform/line/ExpectedInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorbex::platform::line {
namespace {

// At this speed 3 ms holds 2 characters, and at 115200 bit/s 34; both are raised to the minimum of
// 64 per wait.
constexpr std::uint64_t k9600 = 1'041'667;  // nanoseconds a character, 10 bits at 9600 bit/s
constexpr std::uint64_t k115200 = 86'806;   // the same at 115200 bit/s
// 3 ms holds 276 characters here, cut to the maximum of 256.
constexpr std::uint64_t k921600 = 10'851;   // the same at 921600 bit/s
// 3 ms holds 138 characters here, between the two limits, so the quotient itself is used.
constexpr std::uint64_t k460800 = 21'702;   // the same at 460800 bit/s
constexpr std::uint64_t kLongest = ExpectedInput::kLongestWaitMicros;

enum class Act { Expect, Read, Wait };

// Fields an act does not use keep their 0; for a Wait, though, 0 is a real expectation.
struct Step {
  Act act;
  std::uint64_t atMicros;
  std::size_t bytes = 0;            // Expect: bytes expected; Read: bytes read
  std::size_t buffered = 0;         // Expect: of them already read
  std::uint64_t waitEndMicros = 0;  // Wait: what it should say (0: end at the next byte)
};

Step Expect(std::uint64_t at, std::size_t bytes, std::size_t buffered = 0) {
  return {Act::Expect, at, bytes, buffered};
}
Step Read(std::uint64_t at, std::size_t bytes) { return {Act::Read, at, bytes}; }
Step Wait(std::uint64_t at, std::uint64_t end) { return {Act::Wait, at, 0, 0, end}; }

// When `characters` of a run that started at `startNanos` are due, in
// microseconds rounded up.
constexpr std::uint64_t Due(std::uint64_t startNanos, std::size_t characters,
                            std::uint64_t characterNanos) {
  // Rounding down would end a wait just before the last character is due. 64 characters at 115200
  // bit/s take 5,555,584 ns, which gives 5556.
  return (startNanos + characters * characterNanos + 999) / 1000;
}

struct Scenario {
  std::string what;
  std::uint64_t characterNanos;
  std::vector<Step> steps;
};

TEST(ExpectedInput, WaitsAsRunsAreAnnouncedReadAndWaitedFor) {
  // In the late read, 16 characters account for 1,388,896 ns of the 3,000,000 passed, so the start
  // stays at 0 and the wait ends at 6945. In the soon read, 10,500,000 less the same time is
  // 9,111,104, earlier than the announcement, so the start moves back. In the stalled run, 64
  // characters are due at 86,667: the first wait at that moment returns 0 and restarts the timing,
  // so an identical second one returns 92,667.
  const std::vector<Scenario> runs = {
      {"nothing expected: every wait ends at the next byte",
       k9600,
       {Wait(0, 0), Read(100, 5), Wait(100, 0)}},
      {"at 9600 bit/s the wait's own bound comes before 64 characters are due",
       k9600,
       {Expect(0, 100), Wait(0, kLongest), Read(kLongest, 40), Wait(kLongest, 2 * kLongest),
        Read(2 * kLongest, 56), Wait(2 * kLongest, 0)}},
      {"a wait lasts until 64 more characters are due",
       k115200,
       {Expect(0, 200), Wait(0, Due(0, 64, k115200))}},
      {"at 921600 bit/s a wait gathers 256 characters, 3 ms of the line's time",
       k921600,
       {Expect(0, 2054), Wait(0, Due(0, 256, k921600)), Read(2790, 256),
        Wait(2790, Due(0, 512, k921600))}},
      {"at 460800 bit/s 138 characters, and never into the watched tail",
       k460800,
       {Expect(0, 150), Wait(0, Due(0, 138, k460800)), Read(3000, 138),
        Wait(3000, Due(0, 142, k460800)), Read(3090, 4), Wait(3090, 0)}},
      {"a late read still times the rest from the run's start",
       k115200,
       {Expect(0, 200), Read(3000, 16), Wait(3000, Due(0, 16 + 64, k115200))}},
      {"a read soon after its bytes came shows the run began before it was announced",
       k115200,
       {Expect(10'000, 200), Read(10'500, 16),
        Wait(10'500, Due(10'500'000 - 16 * k115200, 16 + 64, k115200))}},
      {"bytes read already are not to come, and the wait stops short of the tail",
       k115200,
       {Expect(0, 100, 40), Wait(0, Due(0, 60 - ExpectedInput::kWatchedTail, k115200))}},
      {"the watched tail: one byte beyond it is still waited for, the tail is not",
       k115200,
       {Expect(0, 9), Wait(0, Due(0, 1, k115200)), Read(20, 1), Wait(20, 0), Expect(30, 10, 2),
        Wait(30, 0)}},
      {"more bytes than expected end the run",
       k115200,
       {Expect(0, 50), Read(100, 80), Wait(100, 0), Read(200, 100), Wait(200, 0)}},
      {"a run whose bytes were due and did not come is watched for, then timed afresh",
       k9600,
       {Expect(20'000, 100), Wait(20'000, 20'000 + kLongest),
        Wait(20'000 + Due(0, 64, k9600) - 1, 20'000 + Due(0, 64, k9600)),
        Wait(20'000 + Due(0, 64, k9600), 0),
        Wait(20'000 + Due(0, 64, k9600), 20'000 + Due(0, 64, k9600) + kLongest)}},
      {"a new expectation starts a new run; 0 ends it",
       k115200,
       {Expect(0, 200), Read(5000, 40), Expect(6000, 100), Wait(6000, 6000 + Due(0, 64, k115200)),
        Expect(7000, 0), Read(7000, 30), Wait(7000, 0)}},
  };
  for (const Scenario& run : runs) {
    // Each scenario starts from a fresh object, while its steps share it, so a step's result
    // depends on those before it.
    ExpectedInput expected(run.characterNanos);
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      const Step& step = run.steps[i];
      switch (step.act) {
        case Act::Expect: expected.Expect(step.bytes, step.buffered, step.atMicros); break;
        case Act::Read: expected.NoteRead(step.bytes, step.atMicros); break;
        case Act::Wait:
          // Only waits are checked, and a wait can itself change the state when the run has
          // stalled, so it must be called exactly once per step.
          EXPECT_EQ(expected.WaitEndMicros(step.atMicros), step.waitEndMicros)
              << run.what << ", step " << i;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace vorbex::platform::line
