#include "platform/tuning/PauseTrain.h"

namespace vorbex::platform::tuning {

namespace {

bool Asleep(PausePhase phase) {
  return phase == PausePhase::AloneAsleep || phase == PausePhase::GroupAsleep ||
         phase == PausePhase::PrepaidPause;
}

// A pause goes on with the read only after the read's test of the line;
// any other starts afresh (as does one that starts while another has not
// ended).
PauseStep Start(PauseTrainState state) {
  if (state.phase != PausePhase::Tested)
    return {{PausePhase::AloneAsleep, 0}, PauseAction::SleepAlone};
  if (state.prepaid == 0) return {{PausePhase::GroupAsleep, 0}, PauseAction::SleepForGroup};
  return {{PausePhase::PrepaidPause, state.prepaid - 1}, PauseAction::ReturnAtOnce};
}

PauseStep RanOut(PauseTrainState state) {
  switch (state.phase) {
    case PausePhase::AloneAsleep: return {{PausePhase::Running, 0}, PauseAction::None};
    case PausePhase::GroupAsleep:
      return {{PausePhase::Running, kGroupPauses - 1}, PauseAction::None};
    case PausePhase::PrepaidPause: return {{PausePhase::Running, state.prepaid}, PauseAction::None};
    case PausePhase::NoRun:
    case PausePhase::Running:
    case PausePhase::Tested: break;
  }
  // The end of a pause that never started: nothing to go on from.
  return {};
}

PauseStep Tested(PauseTrainState state) {
  if (state.phase == PausePhase::Running)
    return {{PausePhase::Tested, state.prepaid}, PauseAction::None};
  // A handler's reads during a pause are not the read's test.
  if (Asleep(state.phase)) return {state, PauseAction::None};
  // A second test: the read is over.
  return {};
}

}  // namespace

PauseStep NextPauseStep(PauseTrainState state, PauseEvent event) {
  switch (event) {
    case PauseEvent::PauseStarts: return Start(state);
    case PauseEvent::PauseRanOut: return RanOut(state);
    case PauseEvent::LineTested: return Tested(state);
    case PauseEvent::PauseCutShort:
    case PauseEvent::OtherWork: break;
  }
  return {};
}

std::uint64_t SleepMicros(PauseAction action) {
  switch (action) {
    case PauseAction::SleepAlone: return kPauseMicros;
    case PauseAction::SleepForGroup: return kGroupPauses * kPauseMicros;
    case PauseAction::None:
    case PauseAction::ReturnAtOnce: break;
  }
  return 0;
}

}  // namespace vorbex::platform::tuning
