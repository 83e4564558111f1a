// The simulated environment: a virtual clock with a queue of timed events,
// scripted keys, and a local date and time that follow the virtual clock.
//
// WaitUntil moves the clock at once to the deadline or to the next event,
// whichever comes first, and runs the events that fall due. Events at the
// same time run in the order they were scheduled. Nothing here uses real
// time or threads.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "platform/Environment.h"
#include "platform/sim/TestDisk.h"

namespace vorbex::sim {

// 18 March 1992, 14:05:00.
platform::LocalClock DefaultLocalStart();
// The local date and time `micros` after `start` (whole calendar days roll
// over months and years).
platform::LocalClock LocalClockAfter(const platform::LocalClock& start, std::uint64_t micros);

class SimEnvironment final : public platform::Environment {
 public:
  std::uint64_t NowMicros() override { return now_; }
  void WaitUntil(std::uint64_t deadlineMicros) override;
  void WatchDescriptor(platform::HostHandle handle, platform::Readiness events) override {
    watched_[handle] = events;
  }
  platform::LocalClock LocalNow() override { return LocalClockAfter(start_, now_); }
  bool KeyWaiting() override;
  std::uint8_t TakeKey() override;
  ssize_t WriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count) override {
    return disk_.Write(fd, bytes, count);
  }
  int SyncToDisk(int fd) override { return disk_.Sync(fd); }
  [[noreturn]] void Terminate(int code) override;

  TestDisk& Disk() { return disk_; }

  void SetLocalStart(const platform::LocalClock& start) { start_ = start; }
  // Runs `action` when the clock reaches `atMicros` (at the next wait if
  // that time has passed). An empty action only ends a wait.
  void Schedule(std::uint64_t atMicros, std::function<void()> action);
  void QueueKey(std::uint8_t code, std::uint64_t atMicros);
  // How many descriptors backends have asked to be watched.
  int WatchedDescriptors() const {
    int count = 0;
    for (const auto& [handle, events] : watched_) count += events != platform::Readiness::None;
    return count;
  }

 private:
  void RunDue();

  std::uint64_t now_ = 0;
  platform::LocalClock start_ = DefaultLocalStart();
  // Keyed by (time, order of scheduling).
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::function<void()>> events_;
  std::uint64_t nextOrder_ = 0;
  std::deque<std::pair<std::uint64_t, std::uint8_t>> keys_;  // in time order
  std::map<platform::HostHandle, platform::Readiness> watched_;
  TestDisk disk_;
};

}  // namespace vorbex::sim
