#include "platform/win/WinEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Process.h"
#include "platform/console/StatusWindowFit.h"
#include "platform/host/HostPlatform.h"
#include "platform/host/RunEnding.h"
#include "platform/win/WinSignals.h"

namespace vorbex::platform::win {

namespace {

HANDLE g_wake = nullptr;

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

struct WindowSize {
  int rows = 0;
  int columns = 0;
};

WindowSize ConsoleWindowSize(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console, &info)) return {};
  return {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
}

// Wine's ntdll has an export of its own that names its version.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool ShowsStatusWindow(WindowSize size) {
  return console::ShowsStatusWindow(size.rows, size.columns);
}

}  // namespace

WinEnvironment::WinEnvironment() {
  ::QueryPerformanceFrequency(&frequency_);
  // Waits of a millisecond or two are the serial lines' pacing: the
  // system's timer runs at a millisecond for as long as the run lasts.
  ::timeBeginPeriod(1);
  g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ChooseDisplay();
  console::InstallDisplay(display_.get());
  InstallControlHandler(g_wake);
}

WinEnvironment::~WinEnvironment() {
  console::InstallDisplay(nullptr);
  RestoreConsole();
  ::timeEndPeriod(1);
}

void WinEnvironment::ChooseDisplay() {
  auto writeStdout = [this](std::string_view text) { return standardOutput_.Write(text); };
  if (!standardOutput_.IsConsole()) {
    if (standardOutput_.Handle() != nullptr && standardOutput_.Handle() != INVALID_HANDLE_VALUE) {
      auto plain =
          std::make_unique<console::PlainTextDisplay>(writeStdout, [this] { return NowMicros(); });
      plain_ = plain.get();
      display_ = std::move(plain);
    }
    return;
  }
  const HANDLE console = standardOutput_.Handle();
  const WindowSize size = ConsoleWindowSize(console);
  if (!ShowsStatusWindow(size)) {
    auto plain =
        std::make_unique<console::PlainTextDisplay>(writeStdout, [this] { return NowMicros(); });
    plain_ = plain.get();
    display_ = std::move(plain);
    return;
  }
  ::GetConsoleMode(console, &originalOutputMode_);
  // Windows 10 and later take VT sequences. Wine's console says it does,
  // but passes them through to its terminal while counting their bytes as
  // text, which breaks the drawing into lines every window width: under
  // wine the console API draws, which wine's console shows correctly.
  if (!RunningUnderWine() &&
      ::SetConsoleMode(console, originalOutputMode_ | ENABLE_PROCESSED_OUTPUT |
                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    outputModeChanged_ = true;
    // The text goes to the console as UTF-16 (ConsoleOutput), so the
    // glyphs need no UTF-8 code page.
    auto renderer =
        std::make_unique<console::TerminalRenderer>(writeStdout, size.rows, size.columns);
    renderer->SetColour(!EnvironmentSet("NO_COLOR"));
    renderer_ = renderer.get();
    display_ = std::move(renderer);
  } else {
    // Consoles before Windows 10 refuse VT sequences; wine's lands here too.
    auto api = std::make_unique<ConsoleApiDisplay>(console);
    consoleApi_ = api.get();
    display_ = std::move(api);
  }
}

void WinEnvironment::RestoreConsole() {
  keys_.Restore();
  if (outputModeChanged_) ::SetConsoleMode(standardOutput_.Handle(), originalOutputMode_);
}

std::uint64_t WinEnvironment::NowMicros() {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  const auto perSecond = static_cast<std::uint64_t>(frequency_.QuadPart);
  return ticks / perSecond * 1'000'000u + ticks % perSecond * 1'000'000u / perSecond;
}

bool WinEnvironment::PausesEndAtOnce() const { return PausesCutShort() && !draining_; }

void WinEnvironment::WaitUntil(std::uint64_t deadlineMicros) {
  console::FlushDisplay();
  CheckPendingSignal();
  for (;;) {
    const std::uint64_t now = NowMicros();
    if (now >= deadlineMicros) return;
    if (PausesEndAtOnce()) return;

    waitHandles_.clear();
    if (g_wake != nullptr) waitHandles_.push_back(g_wake);
    const HANDLE keyHandle = keys_.WaitHandle();
    if (keyHandle != nullptr) waitHandles_.push_back(keyHandle);
    const std::size_t firstWatched = waitHandles_.size();
    for (const auto& [handle, events] : watched_) {
      if (waitHandles_.size() == MAXIMUM_WAIT_OBJECTS) break;
      waitHandles_.push_back(reinterpret_cast<HANDLE>(handle));
    }
    // Rounded up, so that a wait never ends before its deadline and spins.
    DWORD millis = static_cast<DWORD>(
        std::min<std::uint64_t>((deadlineMicros - now + 999) / 1000, 0x7FFFFFFF));
    const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(waitHandles_.size()),
                                                 waitHandles_.data(), FALSE, millis);
    CheckPendingSignal();
    keys_.Pump();
    if (woken >= WAIT_OBJECT_0 + firstWatched && woken < WAIT_OBJECT_0 + waitHandles_.size())
      return;
    if (woken == WAIT_FAILED) return;  // nothing sensible to wait on: the caller loops
  }
}

void WinEnvironment::WatchDescriptor(HostHandle handle, Readiness events) {
  if (events == Readiness::None) {
    watched_.erase(handle);
  } else {
    watched_[handle] = events;
  }
}

LocalClock WinEnvironment::LocalNow() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  LocalClock clock;
  clock.year = local.wYear;
  clock.month = local.wMonth;
  clock.day = local.wDay;
  clock.hour = local.wHour;
  clock.minute = local.wMinute;
  clock.second = std::min<int>(local.wSecond, 59);
  clock.microsSinceMidnight =
      ((static_cast<std::uint64_t>(clock.hour) * 3600u +
        static_cast<std::uint64_t>(clock.minute) * 60u + static_cast<std::uint64_t>(clock.second)) *
           1000u +
       local.wMilliseconds) *
      1000u;
  return clock;
}

bool WinEnvironment::KeyWaiting() { return keys_.KeyWaiting(); }

std::uint8_t WinEnvironment::TakeKey() { return keys_.TakeKey(); }

void WinEnvironment::Terminate(int code) {
  draining_ = true;  // the lines drain in full, as on Linux
  const bool ended = host::EndRunOnce({
      .finishDisplay =
          [this] {
            if (renderer_ != nullptr) renderer_->Finish(console::CurrentScreen());
            if (consoleApi_ != nullptr) consoleApi_->Finish(console::CurrentScreen());
            if (plain_ != nullptr) plain_->Finish();
          },
      .restoreConsole = [this] { RestoreConsole(); },
      .writeOutput = [this](std::string_view text) { standardOutput_.Write(text); },
      .writeError = [this](std::string_view text) { standardError_.Write(text); },
  });
  if (ended) ::timeEndPeriod(1);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace vorbex::platform::win

namespace vorbex::platform::host {

void InstallHostPlatform(int argc, char** argv, FaultReport style) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  SetArguments(std::move(arguments));
  SetFaultReport(style);
  // Lives until the process ends through Terminate.
  static win::WinEnvironment environment;
  InstallEnvironment(&environment);
}

}  // namespace vorbex::platform::host
