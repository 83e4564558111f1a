// The side of the pause sharing that acts: it keeps the PauseTrain's state,
// feeds it the pauses and the program's other work, and sleeps each pause as
// long as the train says, through a Sleeper (the machine's waits, which tell
// the lines and end when a byte arrives).
#pragma once

#include <cstdint>

#include "platform/tuning/PauseTrain.h"

namespace vorbex::platform::tuning {

enum class PauseKind {
  Shared,  // a 1 ms pause of a waiting read, which a byte ends: one of a run
  Own,     // any other pause: it sleeps its whole length and ends a run
};

class PauseDriver {
 public:
  class Sleeper {
   public:
    virtual ~Sleeper() = default;
    virtual std::uint64_t NowMicros() = 0;
    // Serves the devices once (moves bytes, delivers interrupts).
    virtual void Serve() = 0;
    // Sleeps until the deadline or until something ends the wait early,
    // then serves the devices.
    virtual void SleepUntil(std::uint64_t deadlineMicros) = 0;
    // Whether a handler of the program has run since the pause started, in
    // a pause that a handler ends (it breaks a run).
    virtual bool Interrupted() = 0;
    // Whether pauses end at once anyway (a terminating signal is pending).
    virtual bool CutShort() = 0;
  };

  // One pause of `micros` (a Shared pause is always the train's 1 ms).
  void Pause(std::uint64_t micros, PauseKind kind, Sleeper& sleeper);
  // The program read the line's status.
  void NoteLineTested() { Apply(PauseEvent::LineTested); }
  // The program did anything else.
  void NoteOtherWork() { Apply(PauseEvent::OtherWork); }

  const PauseTrainState& State() const { return state_; }

 private:
  PauseAction Apply(PauseEvent event);

  PauseTrainState state_;
};

}  // namespace vorbex::platform::tuning
