// Which status reads count as a poll of an unchanging line.
#include "platform/tuning/PollWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorbex::platform::tuning {
namespace {

// One step of a program: a status read of a register with the value it
// shows, or (kWork) anything else.
struct Step {
  int reg;
  std::uint8_t value = 0;
};
constexpr int kWork = -1;
constexpr int kLsr = 0;
constexpr int kMsr = 1;
constexpr int kOtherLsr = 2;

// The position of the first read that is a poll, -1 for none.
int FirstPoll(const std::vector<Step>& steps) {
  PollWatch watch;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.reg == kWork) {
      watch.NoteOtherWork();
      continue;
    }
    const auto reg = static_cast<std::size_t>(step.reg);
    if (watch.IsPolling(reg, step.value)) return static_cast<int>(i);
    watch.NoteStatusRead(reg, step.value);
  }
  return -1;
}

TEST(PollWatch, AProgramPollingAnUnchangingLineIsToldFromOneTestingBits) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int firstPoll;
  };
  const Step msr{kMsr, 0xB0};
  const Step lsr{kLsr, 0x00};
  for (const Case& c : {
           Case{"a carrier test, a CTS test and a look at the transmitter", {msr, msr, lsr}, -1},
           Case{"the same bits tested three times", {msr, msr, msr}, -1},
           Case{"the transmitter polled", {lsr, lsr, lsr, lsr, lsr}, 3},
           Case{"carrier and transmitter polled in turn",
                {msr, lsr, msr, lsr, msr, lsr, msr, lsr},
                6},
           Case{"a change starts the count again",
                {lsr, lsr, lsr, {kLsr, 0x60}, {kLsr, 0x60}, {kLsr, 0x60}, {kLsr, 0x60}},
                6},
           Case{"other work between the reads",
                {lsr, lsr, lsr, {kWork}, lsr, lsr, lsr, {kWork}, lsr},
                -1},
           Case{"another port's register is its own",
                {lsr, lsr, {kOtherLsr, 0x00}, {kOtherLsr, 0x00}, lsr, lsr},
                5},
       }) {
    EXPECT_EQ(FirstPoll(c.steps), c.firstPoll) << c.what;
  }
}

}  // namespace
}  // namespace vorbex::platform::tuning
