// Keys come from the installed environment: the host decodes the terminal
// or standard input, the simulated platform plays scripted keys.
#include "platform/Keyboard.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/hw/MachineMoments.h"

namespace vorbex::platform {

namespace {
constexpr std::uint64_t kKeyPollMicros = 100'000;
}

bool KeyAvailable() {
  CheckPendingSignal();
  hw::TellBusy();
  return Env().KeyWaiting();
}

std::uint8_t ReadKeyCode() {
  // Waits for a key as the PC keyboard service does; a terminating signal
  // still ends the wait through the fault path in WaitUntil.
  while (!KeyAvailable()) {
    console::FlushDisplay();
    Env().WaitUntil(Env().NowMicros() + kKeyPollMicros);
  }
  return Env().TakeKey();
}

}  // namespace vorbex::platform
