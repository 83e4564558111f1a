// The host Environment: CLOCK_MONOTONIC time, waits that sleep in epoll
// (poll() where the kernel has no nanosecond epoll wait) on standard input
// (while it can give keys), the registered descriptors and the signal
// self-pipe, local time from the system clock, keys through KeyInput, and
// Terminate that restores the terminal before the process ends.
#pragma once

#include <poll.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/Environment.h"
#include "platform/console/Display.h"
#include "platform/console/TerminalRenderer.h"
#include "platform/host/DescriptorWait.h"
#include "platform/host/KeyInput.h"
#include "platform/host/TerminalMode.h"

namespace vorbex::platform::host {

class HostEnvironment final : public Environment {
 public:
  HostEnvironment();
  ~HostEnvironment() override;

  std::uint64_t NowMicros() override;
  void WaitUntil(std::uint64_t deadlineMicros) override;
  void WatchDescriptor(int fd, short events) override;
  LocalClock LocalNow() override;
  bool KeyWaiting() override;
  std::uint8_t TakeKey() override;
  [[noreturn]] void Terminate(int code) override;

 private:
  TerminalMode terminalMode_;
  std::unique_ptr<KeyInput> keys_;
  std::unique_ptr<console::Display> display_;
  console::TerminalRenderer* renderer_ = nullptr;  // display_ when it is a terminal
  // Sleeps until the timeout or a descriptor is ready; true when the wait is
  // over: a watched descriptor is ready, or waiting failed for good (the
  // self-pipe is drained on the way).
  bool SleepOnEpoll(const timespec& timeout);
  bool SleepOnPoll(const timespec& timeout);  // where epoll cannot be used
  void DrainWakePipe();

  std::map<int, short> watched_;
  int wakeRead_ = -1;  // signal self-pipe
  DescriptorWait waiter_;
  int waitedKeyFd_ = -1;  // the key descriptor waiter_ has
  // The descriptors of the last poll(), kept so that a wait allocates nothing.
  std::vector<pollfd> pollEntries_;
};

}  // namespace vorbex::platform::host
