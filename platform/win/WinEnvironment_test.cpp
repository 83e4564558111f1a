// The Windows environment's clock and waits: a wait runs to its deadline
// and never ends before it, unless a watched handle is signalled; a handle
// no longer watched ends nothing.
#include "platform/win/WinEnvironment.h"

#include <gtest/gtest.h>

namespace vorbex::platform::win {
namespace {

class WinEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override { event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  void TearDown() override { ::CloseHandle(event_); }
  HostHandle Event() const { return reinterpret_cast<HostHandle>(event_); }

  WinEnvironment environment_;
  HANDLE event_ = nullptr;
};

TEST_F(WinEnvironmentTest, AWaitRunsToItsDeadlineAndNotShortOfIt) {
  const std::uint64_t start = environment_.NowMicros();
  environment_.WaitUntil(start + 30'000);
  EXPECT_GE(environment_.NowMicros(), start + 30'000);
}

TEST_F(WinEnvironmentTest, ASignalledWatchedHandleEndsTheWaitAndAnUnwatchedOneDoesNot) {
  ::SetEvent(event_);
  environment_.WatchDescriptor(Event(), Readiness::Input);
  const std::uint64_t start = environment_.NowMicros();
  environment_.WaitUntil(start + 60'000'000);
  EXPECT_LT(environment_.NowMicros(), start + 60'000'000);

  environment_.WatchDescriptor(Event(), Readiness::None);
  const std::uint64_t again = environment_.NowMicros();
  environment_.WaitUntil(again + 30'000);
  EXPECT_GE(environment_.NowMicros(), again + 30'000);
}

TEST_F(WinEnvironmentTest, LocalTimeCountsTheDayFromMidnight) {
  const LocalClock now = environment_.LocalNow();
  EXPECT_GE(now.year, 2000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  const std::uint64_t wholeSeconds = now.microsSinceMidnight / 1'000'000u;
  EXPECT_EQ(wholeSeconds,
            static_cast<std::uint64_t>(now.hour * 3600 + now.minute * 60 + now.second));
}

}  // namespace
}  // namespace vorbex::platform::win
