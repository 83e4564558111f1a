// The epoll wait behind the host's sleeps: readiness, time-outs, and a set
// that follows descriptors being dropped, closed and opened again.
#include "platform/host/DescriptorWait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <memory>

namespace vorbex::platform::host {
namespace {

constexpr timespec kNoWait{0, 0};
constexpr timespec kShortWait{0, 20'000'000};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void Put() const { ASSERT_EQ(::write(write, "x", 1), 1); }
};

int ReadyCount(DescriptorWait& wait, const timespec& timeout, int* firstFd = nullptr) {
  std::array<epoll_event, 4> ready{};
  const int count = wait.Wait(timeout, ready);
  if (count > 0 && firstFd != nullptr) *firstFd = ready[0].data.fd;
  return count;
}

TEST(DescriptorWait, ReportsTheReadyDescriptorUntilItIsDrainedOrDropped) {
  DescriptorWait wait;
  ASSERT_TRUE(wait.Usable());
  Pipe quiet;
  Pipe busy;
  wait.Set(quiet.read, POLLIN);
  wait.Set(busy.read, POLLIN);
  EXPECT_EQ(ReadyCount(wait, kShortWait), 0) << "nothing written: the wait runs out";

  busy.Put();
  int fd = -1;
  EXPECT_EQ(ReadyCount(wait, kNoWait, &fd), 1);
  EXPECT_EQ(fd, busy.read);
  EXPECT_EQ(ReadyCount(wait, kNoWait), 1) << "level-triggered: still ready while unread";

  wait.Set(busy.read, 0);
  EXPECT_EQ(ReadyCount(wait, kNoWait), 0) << "dropped from the set";
  wait.Set(busy.read, POLLIN);
  EXPECT_EQ(ReadyCount(wait, kNoWait), 1) << "added again";
}

TEST(DescriptorWait, ADescriptorNumberOpenedAgainIsWatchedAfresh) {
  DescriptorWait wait;
  ASSERT_TRUE(wait.Usable());
  auto first = std::make_unique<Pipe>();
  const int number = first->read;
  wait.Set(number, POLLIN);
  first.reset();  // closed without leaving the set first

  Pipe second;
  ASSERT_EQ(second.read, number) << "the lowest free number is used again";
  wait.Set(number, POLLIN);  // the same events as before: it must still be found gone and added
  second.Put();
  EXPECT_EQ(ReadyCount(wait, kShortWait), 1);
}

}  // namespace
}  // namespace vorbex::platform::host
