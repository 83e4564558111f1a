// What the program's services (files, console, keyboard) tell the machine
// about the program's work, so that its polls, its pauses and the lines'
// batching follow it (tuning::ProgramMoment). Either call reaches the
// machine only once there is one: before the first port access there is
// nothing to tell.
#pragma once

namespace vorbex::platform::hw {

// The program works on something other than the line (ProgramMoment::Busy).
void TellBusy();
// The program is about to block in a host call (ProgramMoment::AboutToWait).
void TellAboutToWait();

}  // namespace vorbex::platform::hw
