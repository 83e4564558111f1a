// The pause sharing as a pure state machine: events in, the next state and
// what to do out. No clock and no sleeping here; PauseDriver acts on it.
//
// A read waiting for a byte pauses 1 ms at a time (a pause a byte ends at
// once) and tests the line once between its pauses, for up to a second.
// From the second pause of a read on, its pauses go in groups of four that
// share one sleep: the group's first sleeps 4 ms, the other three return at
// once. Only the line tests within a group happen up to 3 ms late. A read of
// 4n + 1 pauses lasts exactly as long as its pauses would have: the
// program's time limits are multiples of 20 ms and a read with a limit of L
// makes L + 1 pauses, so its time-outs are kept to the microsecond. Any
// other run ends at most 3 ms later.
//
// The run is the read: it goes on while the program does nothing between
// two pauses but its one test of the line. Anything else means the read is
// over: a second test (the program has gone on, say to a carrier test of its
// own and its next read, whose time-out counts from its own start), other
// work, another kind of pause, or a pause that something ended early (a byte
// arrived).
#pragma once

#include <cstdint>

namespace vorbex::platform::tuning {

enum class PauseEvent {
  PauseStarts,    // a pause of a waiting read starts
  PauseRanOut,    // that pause lasted to its deadline
  PauseCutShort,  // something ended that pause early (a byte arrived)
  LineTested,     // the program read the line's status
  OtherWork,      // the program did anything else
};

enum class PauseAction {
  None,           // nothing to do
  SleepAlone,     // sleep this pause's own 1 ms
  SleepForGroup,  // sleep 4 ms: for this pause and the three after it
  ReturnAtOnce,   // an earlier pause of the group has slept for this one
};

enum class PausePhase {
  NoRun,         // no read going: the next pause sleeps alone
  AloneAsleep,   // the read's first pause sleeps
  Running,       // a pause of the read is over; the line is not tested yet
  Tested,        // the read has tested the line since its last pause
  GroupAsleep,   // a group's first pause sleeps for the group
  PrepaidPause,  // a pause that was slept for returns
};

struct PauseTrainState {
  PausePhase phase = PausePhase::NoRun;
  // Pauses of the current group slept for and still to come after this
  // moment (Running, Tested and PrepaidPause only).
  int prepaid = 0;
  friend bool operator==(const PauseTrainState&, const PauseTrainState&) = default;
};

struct PauseStep {
  PauseTrainState next;
  PauseAction action = PauseAction::None;
};

inline constexpr int kGroupPauses = 4;
inline constexpr std::uint64_t kPauseMicros = 1000;

PauseStep NextPauseStep(PauseTrainState state, PauseEvent event);

// How long an action sleeps (0 for those that do not).
std::uint64_t SleepMicros(PauseAction action);

}  // namespace vorbex::platform::tuning
