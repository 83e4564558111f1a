// For tests of the platform's own services: an environment in which time
// stands still, no key ever comes, and ending the process throws
// ProcessEnded so the test sees the exit code.
#pragma once

#include "platform/Environment.h"
#include "platform/Process.h"

namespace vorbex::testing {

class ThrowingEnvironment final : public platform::Environment {
 public:
  std::uint64_t NowMicros() override { return 0; }
  void WaitUntil(std::uint64_t) override {}
  void WatchDescriptor(platform::HostHandle, platform::Readiness) override {}
  platform::LocalClock LocalNow() override { return {}; }
  bool KeyWaiting() override { return false; }
  std::uint8_t TakeKey() override { return 0; }
  [[noreturn]] void Terminate(int code) override { throw platform::ProcessEnded{code}; }
};

}  // namespace vorbex::testing
