// The pause sharing's state machine, transition by transition.
#include "platform/tuning/PauseTrain.h"

#include <gtest/gtest.h>

namespace vorbex::platform::tuning {
namespace {

using enum PauseEvent;
using enum PauseAction;
using P = PausePhase;

struct Transition {
  PauseTrainState from;
  PauseEvent event;
  PauseTrainState to;
  PauseAction action;
};

TEST(PauseTrain, TransitionTable) {
  const PauseTrainState noRun{P::NoRun, 0};
  for (const Transition& t : {
           // A read's first pause sleeps alone; after its test of the line a
           // group sleeps for four, and the group's three others return at
           // once, each after the read's test.
           Transition{noRun, PauseStarts, {P::AloneAsleep, 0}, SleepAlone},
           Transition{{P::AloneAsleep, 0}, PauseRanOut, {P::Running, 0}, None},
           Transition{{P::Running, 0}, LineTested, {P::Tested, 0}, None},
           Transition{{P::Tested, 0}, PauseStarts, {P::GroupAsleep, 0}, SleepForGroup},
           Transition{{P::GroupAsleep, 0}, PauseRanOut, {P::Running, 3}, None},
           Transition{{P::Running, 3}, LineTested, {P::Tested, 3}, None},
           Transition{{P::Tested, 3}, PauseStarts, {P::PrepaidPause, 2}, ReturnAtOnce},
           Transition{{P::PrepaidPause, 2}, PauseRanOut, {P::Running, 2}, None},
           Transition{{P::Tested, 1}, PauseStarts, {P::PrepaidPause, 0}, ReturnAtOnce},
           Transition{{P::PrepaidPause, 0}, PauseRanOut, {P::Running, 0}, None},
           // A pause cut short ends the read's run, whatever it was.
           Transition{{P::AloneAsleep, 0}, PauseCutShort, noRun, None},
           Transition{{P::GroupAsleep, 0}, PauseCutShort, noRun, None},
           Transition{{P::PrepaidPause, 1}, PauseCutShort, noRun, None},
           // So does a second test of the line, or a pause without one: the
           // read is over, and the next pause starts afresh.
           Transition{{P::Tested, 2}, LineTested, noRun, None},
           Transition{{P::Running, 2}, PauseStarts, {P::AloneAsleep, 0}, SleepAlone},
           Transition{noRun, LineTested, noRun, None},
           // So does other work, between pauses or during one.
           Transition{{P::Running, 0}, OtherWork, noRun, None},
           Transition{{P::Tested, 2}, OtherWork, noRun, None},
           Transition{{P::GroupAsleep, 0}, OtherWork, noRun, None},
           Transition{noRun, OtherWork, noRun, None},
           // A status read during a pause is not the read's test.
           Transition{{P::GroupAsleep, 0}, LineTested, {P::GroupAsleep, 0}, None},
           Transition{{P::PrepaidPause, 1}, LineTested, {P::PrepaidPause, 1}, None},
           // Events out of order start afresh rather than share a sleep.
           Transition{{P::GroupAsleep, 0}, PauseStarts, {P::AloneAsleep, 0}, SleepAlone},
           Transition{{P::Tested, 2}, PauseRanOut, noRun, None},
           Transition{noRun, PauseRanOut, noRun, None},
           Transition{noRun, PauseCutShort, noRun, None},
       }) {
    const PauseStep step = NextPauseStep(t.from, t.event);
    EXPECT_EQ(step.next, t.to) << static_cast<int>(t.from.phase) << "/" << t.from.prepaid << " on "
                               << static_cast<int>(t.event);
    EXPECT_EQ(step.action, t.action) << static_cast<int>(t.from.phase) << "/" << t.from.prepaid
                                     << " on " << static_cast<int>(t.event);
  }
}

TEST(PauseTrain, ActionsSleepTheirShare) {
  EXPECT_EQ(SleepMicros(SleepAlone), kPauseMicros);
  EXPECT_EQ(SleepMicros(SleepForGroup), kGroupPauses * kPauseMicros);
  EXPECT_EQ(SleepMicros(ReturnAtOnce), 0u);
  EXPECT_EQ(SleepMicros(None), 0u);
}

// Whatever a read's length, its pauses sleep no less than they would have
// alone and at most one group's share more, and they last exactly as long
// at every 4n + 1 pauses.
TEST(PauseTrain, ARunSleepsAsLongAsItsPausesWithinOneGroup) {
  PauseTrainState state;
  std::uint64_t slept = 0;
  int sleeps = 0;
  for (int pauses = 1; pauses <= 41; ++pauses) {
    PauseStep step = NextPauseStep(state, PauseStarts);
    slept += SleepMicros(step.action);
    if (step.action != ReturnAtOnce) ++sleeps;
    state = NextPauseStep(step.next, PauseRanOut).next;
    state = NextPauseStep(state, LineTested).next;
    const std::uint64_t alone = static_cast<std::uint64_t>(pauses) * kPauseMicros;
    EXPECT_GE(slept, alone) << pauses;
    EXPECT_LE(slept, alone + (kGroupPauses - 1) * kPauseMicros) << pauses;
    if (pauses % kGroupPauses == 1) {
      EXPECT_EQ(slept, alone) << pauses;
    }
  }
  EXPECT_EQ(sleeps, 11) << "one sleep for the first pause and one for each group of four";
}

}  // namespace
}  // namespace vorbex::platform::tuning
