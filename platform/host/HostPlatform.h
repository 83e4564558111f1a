// Brings up the host platform at program start: the host environment (real
// clocks, sleeping in poll(), keys from the terminal or standard input),
// the console's display (a terminal renderer when standard output is a
// terminal, plain text otherwise), the handlers of the terminating signals,
// and the command line for Arguments().
//
// Every way out through Environment::Terminate flushes the display, leaves
// the terminal as it was found (modes, colours, cursor visible and below
// the drawn content), prints the platform's fault report, if any, on
// standard error, and ends the process with the code.
#pragma once

#include "platform/Process.h"

namespace vorbex::platform::host {

void InstallHostPlatform(int argc, char** argv, FaultReport style);

}  // namespace vorbex::platform::host
