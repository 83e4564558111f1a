#include "platform/win/WinSignals.h"

#include <csignal>

#include "platform/Process.h"

namespace vorbex::platform::win {

namespace {

HANDLE g_wake = nullptr;
constexpr DWORD kClosingGraceMillis = 4000;

BOOL WINAPI OnControlEvent(DWORD event) {
  const int signo = SignalForControlEvent(event);
  if (signo == 0) return FALSE;
  NoteSignal(signo);
  if (g_wake != nullptr) ::SetEvent(g_wake);
  // Returning from these lets Windows end the process at once: the main
  // thread ends it itself, through Terminate, within the grace.
  if (signo == SIGHUP) ::Sleep(kClosingGraceMillis);
  return TRUE;
}

}  // namespace

int SignalForControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGQUIT;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return SIGHUP;
    default: return 0;
  }
}

void InstallControlHandler(HANDLE wake) {
  g_wake = wake;
  ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

}  // namespace vorbex::platform::win
