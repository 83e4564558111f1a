// The host Environment on Windows: QueryPerformanceCounter time, waits
// that sleep in WaitForMultipleObjects on the watched handles (the events
// of the serial lines' overlapped operations), the console's input and a
// wake event that the console's control handler sets, local time from
// GetLocalTime, keys through WinKeys, and Terminate that puts the console
// back as it was found before the process ends.
//
// The console shows the drawn screen through the terminal renderer when it
// takes VT sequences (ENABLE_VIRTUAL_TERMINAL_PROCESSING), through the
// console API (ConsoleApiDisplay) where it refuses them and under wine,
// and plain text
// where standard output is a pipe or file or the window is smaller than
// the status window.
//
// Ctrl-C, Ctrl-Break and closing the console window end the run through
// the same path as SIGINT, SIGQUIT and SIGHUP on Linux, with the same
// fault numbers (WinSignals.h).
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/HostDisk.h"
#include "platform/console/Display.h"
#include "platform/console/PlainTextDisplay.h"
#include "platform/console/TerminalRenderer.h"
#include "platform/win/ConsoleApiDisplay.h"
#include "platform/win/ConsoleOutput.h"
#include "platform/win/WinKeys.h"

namespace vorbex::platform::win {

class WinEnvironment final : public HostDiskEnvironment {
 public:
  WinEnvironment();
  ~WinEnvironment() override;

  std::uint64_t NowMicros() override;
  void WaitUntil(std::uint64_t deadlineMicros) override;
  void WatchDescriptor(HostHandle handle, Readiness events) override;
  LocalClock LocalNow() override;
  bool KeyWaiting() override;
  std::uint8_t TakeKey() override;
  [[noreturn]] void Terminate(int code) override;

 private:
  void ChooseDisplay();
  void RestoreConsole();
  bool PausesEndAtOnce() const;

  LARGE_INTEGER frequency_{};
  WinKeys keys_;
  ConsoleOutput standardOutput_{STD_OUTPUT_HANDLE};
  ConsoleOutput standardError_{STD_ERROR_HANDLE};
  DWORD originalOutputMode_ = 0;
  bool outputModeChanged_ = false;
  std::unique_ptr<console::Display> display_;
  console::TerminalRenderer* renderer_ = nullptr;
  ConsoleApiDisplay* consoleApi_ = nullptr;
  console::PlainTextDisplay* plain_ = nullptr;

  bool draining_ = false;
  std::map<HostHandle, Readiness> watched_;
  std::vector<HANDLE> waitHandles_;  // kept so that a wait allocates nothing
};

}  // namespace vorbex::platform::win
