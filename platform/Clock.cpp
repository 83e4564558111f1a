// The clock services of Console.h: pauses that sleep while the serial line
// is kept served, the millisecond clock, and the DOS date and time.
#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/hw/Machine.h"

namespace vorbex::platform {

namespace {

enum class PauseEnd { AtDeadline, AtDeadlineOrInterrupt };

// A 1 ms pause that a byte may end is one of a waiting read's run of them,
// whose sleeps the machine's pause train shares out.
bool InTrain(unsigned ms, PauseEnd end) { return ms == 1 && end == PauseEnd::AtDeadlineOrInterrupt; }

std::uint64_t PauseMicros(hw::Machine* machine, unsigned ms, PauseEnd end) {
  if (machine == nullptr) return std::uint64_t{ms} * 1000;
  if (InTrain(ms, end)) return machine->Pauses().Begin();
  machine->Pauses().Break();
  return std::uint64_t{ms} * 1000;
}

void Pause(unsigned ms, PauseEnd end) {
  hw::Machine* machine = hw::ExistingMachine();
  // Bytes the lines hold back go first: the peer may be waiting for them,
  // and the screen can wait the few microseconds its update takes.
  if (machine != nullptr) machine->HandOverHeldOutput();
  console::FlushDisplay();
  CheckPendingSignal();
  Environment& env = Env();
  const std::uint64_t deadline = env.NowMicros() + PauseMicros(machine, ms, end);
  const std::uint64_t handlersBefore = machine != nullptr ? machine->HandlersRun() : 0;
  const auto interrupted = [&] {
    return end == PauseEnd::AtDeadlineOrInterrupt && machine != nullptr && machine->HandlersRun() != handlersBefore;
  };
  if (machine != nullptr) {
    machine->NotePause();
    machine->Service();
  }
  // The environment returns early when a line has bytes (or, simulated,
  // when a scheduled event falls due); they reach the ring at once.
  while (env.NowMicros() < deadline && !interrupted() && !PausesCutShort()) {
    if (machine != nullptr) {
      machine->WaitUntil(deadline);
    } else {
      env.WaitUntil(deadline);
    }
    CheckPendingSignal();
    if (machine != nullptr) machine->Service();
  }
  if (machine != nullptr && InTrain(ms, end)) machine->Pauses().End(!interrupted());
}

}  // namespace

void DelayMs(unsigned ms) { Pause(ms, PauseEnd::AtDeadline); }

void DelayMsUnlessInterrupted(unsigned ms) { Pause(ms, PauseEnd::AtDeadlineOrInterrupt); }

std::uint64_t MonotonicMs() { return Env().NowMicros() / 1000; }

Date ReadDate() {
  const LocalClock now = Env().LocalNow();
  return Date{now.year, now.month, now.day};
}

Time ReadTime() {
  const LocalClock now = Env().LocalNow();
  return Time{now.hour, now.minute, now.second};
}

}  // namespace vorbex::platform
