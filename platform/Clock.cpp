// The clock services of Console.h: pauses that sleep while the serial line
// is kept served, the millisecond clock, and the DOS date and time.
#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/hw/Machine.h"

namespace vorbex::platform {

void DelayMs(unsigned ms) {
  console::FlushDisplay();
  CheckPendingSignal();
  Environment& env = Env();
  const std::uint64_t deadline = env.NowMicros() + std::uint64_t{ms} * 1000;
  hw::Machine* machine = hw::ExistingMachine();
  if (machine != nullptr) {
    machine->NotePause();
    machine->Service();
  }
  // The environment returns early when a line has bytes (or, simulated,
  // when a scheduled event falls due); they reach the ring at once.
  while (env.NowMicros() < deadline) {
    env.WaitUntil(deadline);
    CheckPendingSignal();
    if (machine != nullptr) machine->Service();
  }
}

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
