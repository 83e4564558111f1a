// The modem lines of a port without change counters, read in a thread of
// their own: the program's looks never wait for the device, and a change
// still shows.
#include "platform/line/ModemLinePoller.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorbex::platform::line {
namespace {

// A device without change counters that tallies its reads, and separately those made by the thread
// that constructed it. The tallies and lines are atomic because the poller's thread uses them
// while the test does.
class CounterlessDevice final : public ModemLineSource {
 public:
  bool ReadLines(int& lines) override {
    if (std::this_thread::get_id() == lookingThread) ++readsByLookingThread;
    ++reads;
    lines = lines_.load();
    return true;
  }
  bool ReadCounters(ModemCounters&) override { return false; }
  void DropCarrier() { lines_ &= ~TIOCM_CAR; }

  const std::thread::id lookingThread = std::this_thread::get_id();
  std::atomic<int> readsByLookingThread{0};
  std::atomic<int> reads{0};

 private:
  std::atomic<int> lines_{TIOCM_CAR | TIOCM_CTS};
};

TEST(ModemLinePoller, LooksNeverReadTheDeviceAndAChangeStillShows) {
  CounterlessDevice device;
  // Declared after the device, so it is destroyed first and its thread has ended before the device
  // goes.
  ModemLinePoller poller(device, std::chrono::microseconds(200));
  EXPECT_EQ(poller.Lines(), TIOCM_CAR | TIOCM_CTS) << "current from the start";
  // The constructor's first read runs in the test's own thread, which accounts for exactly one.
  EXPECT_EQ(device.readsByLookingThread, 1) << "the one read at the start";

  for (int look = 0; look < 10'000; ++look) ASSERT_NE(poller.Lines() & TIOCM_CAR, 0);
  EXPECT_EQ(device.readsByLookingThread, 1) << "a look is a load, never a round trip";

  device.DropCarrier();
  // The limit only keeps a failing run from hanging; the loop ends once the poller's thread stores
  // the change.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((poller.Lines() & TIOCM_CAR) != 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_EQ(poller.Lines(), TIOCM_CTS) << "the lost carrier shows";
  EXPECT_GT(device.reads, 1);
  EXPECT_EQ(device.readsByLookingThread, 1);
}

}  // namespace
}  // namespace vorbex::platform::line
