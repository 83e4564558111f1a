// The run's exit handler (run/ExitTrap.cpp): after a run-time fault it puts
// the file, the screen and the port back and records the fault; after an
// ordinary end it only hands over to the handler installed before it.
#pragma once

namespace vorbex {

void ExitTrap();

}  // namespace vorbex
