// The host Environment: CLOCK_MONOTONIC time, waits that sleep in epoll
// (poll() where the kernel has no nanosecond epoll wait) on standard input
// (while it can give keys), the registered descriptors and the signal
// self-pipe, local time from the system clock, keys through KeyInput, and
// Terminate that restores the terminal before the process ends.
//
// A wait ends at its deadline or when a watched descriptor is ready, never
// because a key waits: keys are read while waiting (so that an escape
// sequence's timing is right) and taken at the program's checkpoints.
// After a signal that only shortens pauses (Process.h), every wait but the
// exit drain moves the clock at once to its deadline and returns, as the
// simulated platform's virtual clock does, so that each pause built on the
// clock ends at once.
//
// Standard output that is a terminal shows the drawn screen, in colour
// where its type has colours and NO_COLOR is not set, with the frame in
// ASCII where the locale is not UTF-8; plain text (PlainTextDisplay, ASCII)
// where the drawn screen cannot be shown: TERM=dumb, a terminal smaller
// than the status window and its message line, or output that is no
// terminal. A resized terminal (SIGWINCH) is drawn again whole at its new
// size, or goes on in plain text when it became too small.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/HostDisk.h"
#include "platform/console/Display.h"
#include "platform/console/PlainTextDisplay.h"
#include "platform/console/TerminalRenderer.h"
#include "platform/host/ConsoleWriter.h"
#include "platform/host/DescriptorWait.h"
#include "platform/host/KeyInput.h"
#include "platform/host/TerminalMode.h"

namespace vorbex::platform::host {

class HostEnvironment final : public HostDiskEnvironment {
 public:
  HostEnvironment();
  ~HostEnvironment() override;

  std::uint64_t NowMicros() override;
  void WaitUntil(std::uint64_t deadlineMicros) override;
  void WatchDescriptor(HostHandle handle, Readiness events) override;
  LocalClock LocalNow() override;
  bool KeyWaiting() override;
  std::uint8_t TakeKey() override;
  [[noreturn]] void Terminate(int code) override;

 private:
  struct Wake {
    bool over = false;  // a watched descriptor is ready, or waiting failed for good
    bool keys = false;  // standard input has bytes
  };

  TerminalMode terminalMode_;
  std::unique_ptr<KeyInput> keys_;
  ConsoleWriter standardOutput_{STDOUT_FILENO};
  ConsoleWriter standardError_{STDERR_FILENO};
  std::unique_ptr<console::Display> display_;
  console::TerminalRenderer* renderer_ = nullptr;  // display_ when it is a terminal
  console::PlainTextDisplay* plain_ = nullptr;     // display_ when it is plain text
  void ChooseDisplay();
  void RedrawAfterResize();
  void SwitchToPlainText();
  // Sleeps until the timeout or a descriptor is ready (the self-pipe is
  // drained on the way).
  Wake SleepOnEpoll(const timespec& timeout);
  Wake SleepOnPoll(const timespec& timeout);  // where epoll cannot be used
  void DrainWakePipe();
  bool PausesEndAtOnce() const;

  bool draining_ = false;  // Terminate drains the serial lines

  std::map<int, short> watched_;
  int wakeRead_ = -1;  // signal self-pipe
  DescriptorWait waiter_;
  int waitedKeyFd_ = -1;  // the key descriptor waiter_ has
  // The descriptors of the last poll(), kept so that a wait allocates nothing.
  std::vector<pollfd> pollEntries_;
};

}  // namespace vorbex::platform::host
