// The clock services: pauses that sleep while the serial line is kept
// served, the millisecond clock, and the DOS date and time.
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/hw/CurrentMachine.h"

namespace vorbex::platform {

namespace {

enum class PauseEnd { AtDeadline, AtDeadlineOrInterrupt };

// A 1 ms pause that a byte may end is one of a waiting read's run of them,
// whose sleeps the machine's pause driver shares out.
tuning::PauseKind KindOf(unsigned ms, PauseEnd end) {
  return ms == 1 && end == PauseEnd::AtDeadlineOrInterrupt ? tuning::PauseKind::Shared
                                                           : tuning::PauseKind::Own;
}

// A pause sleeps through the machine's waits: they tell the lines, and the
// environment ends them early when a line has bytes (or, simulated, when a
// scheduled event falls due), which reach the ring at once.
class MachineSleeper final : public tuning::PauseDriver::Sleeper {
 public:
  MachineSleeper(hw::Machine& machine, PauseEnd end)
      : machine_(machine), end_(end), handlersBefore_(machine.HandlersRun()) {}
  std::uint64_t NowMicros() override { return Env().NowMicros(); }
  void Serve() override { machine_.Serve(); }
  void SleepUntil(std::uint64_t deadlineMicros) override {
    machine_.WaitUntil(deadlineMicros);
    CheckPendingSignal();
    machine_.Serve();
  }
  bool Interrupted() override {
    return end_ == PauseEnd::AtDeadlineOrInterrupt && machine_.HandlersRun() != handlersBefore_;
  }
  bool CutShort() override { return PausesCutShort(); }

 private:
  hw::Machine& machine_;
  PauseEnd end_;
  std::uint64_t handlersBefore_;
};

// Before the first port access there is no machine to keep served.
void SleepWithoutMachine(unsigned ms) {
  Environment& env = Env();
  const std::uint64_t deadline = env.NowMicros() + std::uint64_t{ms} * 1000;
  while (env.NowMicros() < deadline && !PausesCutShort()) {
    env.WaitUntil(deadline);
    CheckPendingSignal();
  }
}

void Pause(unsigned ms, PauseEnd end) {
  hw::Machine* machine = hw::ExistingMachine();
  // Bytes the lines hold back go first: the peer may be waiting for them,
  // and the screen can wait the few microseconds its update takes.
  if (machine != nullptr) machine->Tell(tuning::ProgramMoment::AboutToWait);
  console::FlushDisplay();
  CheckPendingSignal();
  if (machine == nullptr) {
    SleepWithoutMachine(ms);
    return;
  }
  MachineSleeper sleeper(*machine, end);
  machine->Pauses().Pause(std::uint64_t{ms} * 1000, KindOf(ms, end), sleeper);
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
