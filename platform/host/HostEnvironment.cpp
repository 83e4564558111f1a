#include "platform/host/HostEnvironment.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Process.h"
#include "platform/console/PlainTextDisplay.h"
#include "platform/console/StatusWindowFit.h"
#include "platform/host/HostPlatform.h"
#include "platform/host/RunEnding.h"
#include "platform/host/StandardDescriptors.h"
#include "platform/line/UucpLock.h"

namespace vorbex::platform::host {

namespace {

int g_wakeWrite = -1;
volatile std::sig_atomic_t g_resized = 0;

void WakeWaits() {
  if (g_wakeWrite >= 0) {
    const char byte = 's';
    const ssize_t ignored = ::write(g_wakeWrite, &byte, 1);
    (void)ignored;
  }
}

extern "C" void OnTerminatingSignal(int signo) {
  const int savedErrno = errno;
  NoteSignal(signo);
  WakeWaits();
  errno = savedErrno;
}

extern "C" void OnResize(int) {
  const int savedErrno = errno;
  g_resized = 1;
  WakeWaits();
  errno = savedErrno;
}

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

TerminalSize StandardOutputSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

bool EnvironmentSays(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && (value == nullptr || std::string_view(set) == value);
}

bool ShowsStatusWindow(TerminalSize size) {
  return console::ShowsStatusWindow(size.rows, size.columns);
}

// The locale the C library would take for characters: LC_ALL, then
// LC_CTYPE, then LANG; none is the POSIX locale, which is ASCII.
bool LocaleIsUtf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale == nullptr) return false;
  std::string lower(locale);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// Colour only where the terminal type is one that has colours: an unset
// TERM, vt100 and its like show none. COLORTERM is set by terminals that
// have more.
bool TerminalHasColours() {
  if (EnvironmentSays("NO_COLOR", nullptr)) return false;
  if (const char* colorterm = std::getenv("COLORTERM"); colorterm != nullptr && *colorterm != '\0')
    return true;
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  const std::string_view type = term;
  if (type.find("color") != std::string_view::npos || type.find("colour") != std::string_view::npos)
    return true;
  constexpr std::array<std::string_view, 20> kColourTypes = {
      "xterm",   "screen", "tmux",  "rxvt",      "linux", "konsole",    "gnome",
      "vte",     "kitty",  "foot",  "alacritty", "putty", "cygwin",     "mintty",
      "wezterm", "iterm",  "Eterm", "ansi",      "st",    "ms-terminal"};
  return std::any_of(kColourTypes.begin(), kColourTypes.end(), [&](std::string_view colourType) {
    return type == colourType || (type.starts_with(colourType) && type.size() > colourType.size() &&
                                  type[colourType.size()] == '-');
  });
}

bool StandardInputIsForegroundTerminal() {
  if (!::isatty(STDIN_FILENO)) return false;
  // A background job that touched the terminal's modes or read from it
  // would be stopped; it takes no keys instead.
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

bool DescriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Without SA_RESTART: a system call that waits (a console write nobody
// reads) returns EINTR, so that the signal ends the run at any point. Every
// waiting call of the platform retries or gives up on EINTR.
void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) ::sigaction(signo, &action, nullptr);
  // A resize only redraws: a console write it interrupts goes on.
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

HostEnvironment::HostEnvironment() {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = pipeEnds[0];
    g_wakeWrite = pipeEnds[1];
    waiter_.Set(wakeRead_, POLLIN);
  }

  if (StandardInputIsForegroundTerminal() && terminalMode_.EnterRaw(STDIN_FILENO)) {
    keys_ = std::make_unique<KeyInput>(STDIN_FILENO, KeyDecoder::Source::Terminal);
  } else if (!::isatty(STDIN_FILENO) && DescriptorIsOpen(STDIN_FILENO)) {
    keys_ = std::make_unique<KeyInput>(STDIN_FILENO, KeyDecoder::Source::Stream);
  } else {
    keys_ = std::make_unique<KeyInput>(-1, KeyDecoder::Source::Stream);
  }

  ChooseDisplay();
  console::InstallDisplay(display_.get());
  InstallSignalHandlers();
}

void HostEnvironment::ChooseDisplay() {
  auto writeStdout = [this](std::string_view text) { return standardOutput_.Write(text); };
  const bool terminal = ::isatty(STDOUT_FILENO);
  const TerminalSize size = terminal ? StandardOutputSize() : TerminalSize{};
  if (terminal && !EnvironmentSays("TERM", "dumb") && ShowsStatusWindow(size)) {
    auto renderer =
        std::make_unique<console::TerminalRenderer>(writeStdout, size.rows, size.columns);
    renderer->SetColour(TerminalHasColours());
    renderer->SetAsciiGlyphs(!LocaleIsUtf8());
    renderer_ = renderer.get();
    display_ = std::move(renderer);
  } else if (terminal || DescriptorIsOpen(STDOUT_FILENO)) {
    auto plain =
        std::make_unique<console::PlainTextDisplay>(writeStdout, [this] { return NowMicros(); });
    plain_ = plain.get();
    display_ = std::move(plain);
  }  // else: no standard output, nothing is shown
}

void HostEnvironment::RedrawAfterResize() {
  if (g_resized == 0) return;
  g_resized = 0;
  if (renderer_ == nullptr) return;
  const TerminalSize size = StandardOutputSize();
  if (!ShowsStatusWindow(size)) {
    SwitchToPlainText();
    return;
  }
  renderer_->SetSize(size.rows, size.columns);
  console::FlushDisplay();
}

// A terminal shrunk below the window goes on as one that started small
// would: the drawn screen is cleared and plain text follows, first what
// the screen shows now. It stays plain text if it grows again.
void HostEnvironment::SwitchToPlainText() {
  renderer_->Leave();
  auto writeStdout = [this](std::string_view text) { return standardOutput_.Write(text); };
  auto plain =
      std::make_unique<console::PlainTextDisplay>(writeStdout, [this] { return NowMicros(); });
  plain->ShowScreen(console::CurrentScreen());
  plain_ = plain.get();
  renderer_ = nullptr;
  console::InstallDisplay(plain.get());
  display_ = std::move(plain);
  console::FlushDisplay();
}

HostEnvironment::~HostEnvironment() {
  console::InstallDisplay(nullptr);
  terminalMode_.Restore();
}

std::uint64_t HostEnvironment::NowMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

bool HostEnvironment::PausesEndAtOnce() const { return PausesCutShort() && !draining_; }

void HostEnvironment::WaitUntil(std::uint64_t deadlineMicros) {
  console::FlushDisplay();
  CheckPendingSignal();
  for (;;) {
    const std::uint64_t now = NowMicros();
    keys_->Expire(now);
    if (now >= deadlineMicros) return;
    if (PausesEndAtOnce()) return;

    std::uint64_t wakeAt = deadlineMicros;
    if (const auto keyDeadline = keys_->Deadline()) wakeAt = std::min(wakeAt, *keyDeadline);
    const std::uint64_t waitMicros = wakeAt > now ? wakeAt - now : 0;
    const timespec timeout{static_cast<time_t>(waitMicros / 1'000'000u),
                           static_cast<long>((waitMicros % 1'000'000u) * 1000u)};
    const Wake wake = waiter_.Usable() ? SleepOnEpoll(timeout) : SleepOnPoll(timeout);
    CheckPendingSignal();
    RedrawAfterResize();
    // Key bytes are read as they come, so that an escape sequence is timed
    // from its bytes' arrival; the keys wait for the program to take them.
    if (wake.keys) keys_->Pump(NowMicros());
    if (wake.over) return;
  }
}

void HostEnvironment::DrainWakePipe() {
  char drain[64];
  while (::read(wakeRead_, drain, sizeof drain) > 0) {
  }
}

HostEnvironment::Wake HostEnvironment::SleepOnEpoll(const timespec& timeout) {
  const int keyFd = keys_->PollDescriptor();
  if (keyFd != waitedKeyFd_) {
    waiter_.Set(waitedKeyFd_, 0);
    waiter_.Set(keyFd, POLLIN);
    waitedKeyFd_ = keyFd;
  }
  std::array<epoll_event, 8> ready{};
  const int count = waiter_.Wait(timeout, ready);
  Wake wake;
  if (count < 0) {
    wake.over = errno != EINTR;  // nothing sensible to wait on: the caller loops
    return wake;
  }
  for (int i = 0; i < count; ++i) {
    const int fd = ready[static_cast<std::size_t>(i)].data.fd;
    if (fd == wakeRead_) {
      DrainWakePipe();
    } else if (fd == keyFd) {
      wake.keys = true;
    } else {
      wake.over = true;
    }
  }
  return wake;
}

HostEnvironment::Wake HostEnvironment::SleepOnPoll(const timespec& timeout) {
  std::vector<pollfd>& entries = pollEntries_;
  entries.clear();
  if (wakeRead_ >= 0) entries.push_back({wakeRead_, POLLIN, 0});
  const int keyFd = keys_->PollDescriptor();
  const std::size_t keyEntry = entries.size();
  if (keyFd >= 0) entries.push_back({keyFd, POLLIN, 0});
  const std::size_t firstWatched = entries.size();
  for (const auto& [fd, events] : watched_) entries.push_back({fd, events, 0});
  Wake wake;
  if (::ppoll(entries.data(), entries.size(), &timeout, nullptr) < 0) {
    wake.over = errno != EINTR;
    return wake;
  }
  if (wakeRead_ >= 0 && entries[0].revents != 0) DrainWakePipe();
  wake.keys = keyFd >= 0 && entries[keyEntry].revents != 0;
  for (std::size_t i = firstWatched; i < entries.size(); ++i) {
    if (entries[i].revents != 0) wake.over = true;
  }
  return wake;
}

// The handles of this host are its file descriptors.
void HostEnvironment::WatchDescriptor(HostHandle handle, Readiness readiness) {
  const int fd = static_cast<int>(handle);
  const short events = static_cast<short>((Includes(readiness, Readiness::Input) ? POLLIN : 0) |
                                          (Includes(readiness, Readiness::Output) ? POLLOUT : 0));
  if (events == 0) {
    watched_.erase(fd);
  } else {
    watched_[fd] = events;
  }
  waiter_.Set(fd, static_cast<std::uint16_t>(events));
}

LocalClock HostEnvironment::LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  LocalClock clock;
  clock.year = local.tm_year + 1900;
  clock.month = local.tm_mon + 1;
  clock.day = local.tm_mday;
  clock.hour = local.tm_hour;
  clock.minute = local.tm_min;
  clock.second = std::min(local.tm_sec, 59);  // a leap second counts as the one before
  clock.microsSinceMidnight =
      (static_cast<std::uint64_t>(clock.hour) * 3600u +
       static_cast<std::uint64_t>(clock.minute) * 60u + static_cast<std::uint64_t>(clock.second)) *
          1'000'000u +
      static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  return clock;
}

bool HostEnvironment::KeyWaiting() { return keys_->KeyWaiting(NowMicros()); }

std::uint8_t HostEnvironment::TakeKey() { return keys_->TakeKey(NowMicros()); }

// Present only in a profiling build (VORBEX_PROFILE=generate): writes the
// recorded profile, which an exit through _exit would otherwise lose.
extern "C" void __gcov_dump() __attribute__((weak));

void HostEnvironment::Terminate(int code) {
  // The serial lines drain what was written (the last acknowledgement or
  // end pairs) before the process goes, in full even after a signal that
  // cut the pauses short.
  draining_ = true;
  const bool ended = EndRunOnce({
      .finishDisplay =
          [this] {
            if (renderer_ != nullptr) renderer_->Finish(console::CurrentScreen());
            if (plain_ != nullptr) plain_->Finish();
          },
      .restoreConsole = [this] { terminalMode_.Restore(); },
      .writeOutput = [this](std::string_view text) { standardOutput_.Write(text); },
      .writeError = [this](std::string_view text) { standardError_.Write(text); },
  });
  if (ended && __gcov_dump != nullptr) __gcov_dump();
  // Closing the lines above released their lock files; an end that came
  // back here before they were closed (a fault while closing) still leaves
  // none behind.
  line::ReleaseHeldLocks();
  ::_exit(code);
}

void InstallHostPlatform(int argc, char** argv, FaultReport style) {
  OccupyClosedStandardDescriptors();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  SetArguments(std::move(arguments));
  SetFaultReport(style);
  // Lives until the process ends through Terminate.
  static HostEnvironment environment;
  InstallEnvironment(&environment);
}

}  // namespace vorbex::platform::host
