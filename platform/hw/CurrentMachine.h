// Which machine the hardware operations reach: the one a test or a tool
// installed, or else the host machine, built on first use with the lines
// that VORBEX_COM1 to VORBEX_COM4 name (line::HostLines).
#pragma once

#include "platform/hw/Machine.h"

namespace vorbex::platform::hw {

// The installed machine, or else the host machine (built now if it is not
// yet; its lines are then drained and closed at process exit).
Machine& CurrentMachine();
// The same without building one: null when no machine has been installed
// or built yet.
Machine* ExistingMachine();
void InstallMachine(Machine* machine);  // not owned; nullptr goes back to the host machine
// Drains and closes the lines of the machine the process ran on (the
// installed one, or else the host machine); called at process exit.
void ShutdownCurrentMachine();

}  // namespace vorbex::platform::hw
