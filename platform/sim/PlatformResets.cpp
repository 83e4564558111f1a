/*
 * Overwrites the process and console records with default-constructed values, so fields added
 * there are reset too.
 */
#include "platform/sim/PlatformResets.h"

#include "platform/ProcessState.h"
#include "platform/console/ConsoleState.h"

namespace vorbex::sim {

void ResetProcessState() {
  platform::TheProcessState() = platform::ProcessState{};
  // Cleared field by field, so a flag added to SignalState needs its own store here.
  platform::SignalState& signals = platform::TheSignalState();
  signals.pending.store(0);
  signals.arrived.store(false);
  signals.endBegun.store(false);
  signals.onlyShorten.store(false);
  signals.cutShort.store(false);
}

void ResetConsoleState() {
  platform::console::TheConsoleState() = platform::console::ConsoleState{};
}

}  // namespace vorbex::sim
