#include "platform/tuning/PauseDriver.h"

namespace vorbex::platform::tuning {

PauseAction PauseDriver::Apply(PauseEvent event) {
  const PauseStep step = NextPauseStep(state_, event);
  state_ = step.next;
  return step.action;
}

void PauseDriver::Pause(std::uint64_t micros, PauseKind kind, Sleeper& sleeper) {
  std::uint64_t sleepMicros = micros;
  if (kind == PauseKind::Shared) {
    sleepMicros = SleepMicros(Apply(PauseEvent::PauseStarts));
  } else {
    Apply(PauseEvent::OtherWork);
  }
  const std::uint64_t deadline = sleeper.NowMicros() + sleepMicros;
  // Even a pause that returns at once serves the devices: a byte that
  // came meanwhile reaches the program now.
  sleeper.Serve();
  while (sleeper.NowMicros() < deadline && !sleeper.Interrupted() && !sleeper.CutShort()) {
    sleeper.SleepUntil(deadline);
  }
  if (kind == PauseKind::Shared) {
    Apply(sleeper.Interrupted() ? PauseEvent::PauseCutShort : PauseEvent::PauseRanOut);
  }
}

}  // namespace vorbex::platform::tuning
