// The console's control events as the terminating signals of Linux, so that
// a run ends through the same fault path with the same fault number and
// exit code: Ctrl-C is SIGINT (2), Ctrl-Break SIGQUIT (3, the other signal
// of the keyboard), closing the window, logging off or shutting down
// SIGHUP (1, the terminal went away). The C runtime of Windows knows only
// SIGINT and SIGTERM by those names; the build gives the other two their
// Linux numbers.
#pragma once

#include <windows.h>

namespace vorbex::platform::win {

int SignalForControlEvent(DWORD event);  // 0 for an event that is none of them

// Installs the console's control handler. The handler notes the signal and
// sets `wake`; for a closing console, which Windows ends about five seconds
// after the handler returns, it waits (at most about four seconds) until
// the process has ended through Terminate, so that the port and the
// console are put back first.
void InstallControlHandler(HANDLE wake);

}  // namespace vorbex::platform::win
