// For tests of the platform's own services: an environment in which time
// stands still, no key ever comes, files go to the tests' disk
// (sim::TestDisk), and ending the process throws ProcessEnded so the test
// sees the exit code.
#pragma once

#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/sim/TestDisk.h"

namespace vorbex::testing {

class ThrowingEnvironment final : public platform::Environment {
 public:
  std::uint64_t NowMicros() override { return 0; }
  void WaitUntil(std::uint64_t) override {}
  void WatchDescriptor(platform::HostHandle, platform::Readiness) override {}
  platform::LocalClock LocalNow() override { return {}; }
  bool KeyWaiting() override { return false; }
  std::uint8_t TakeKey() override { return 0; }
  ssize_t WriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count) override {
    return disk_.Write(fd, bytes, count);
  }
  int SyncToDisk(int fd) override { return disk_.Sync(fd); }
  [[noreturn]] void Terminate(int code) override { throw platform::ProcessEnded{code}; }

  sim::TestDisk& Disk() { return disk_; }

 private:
  sim::TestDisk disk_;
};

}  // namespace vorbex::testing
