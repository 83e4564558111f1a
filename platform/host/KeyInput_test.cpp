// Keys from a descriptor that never runs dry: read only as far as there is
// room, in order, and the descriptor is not offered for polling while full.
#include "platform/host/KeyInput.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

namespace vorbex::platform::host {
namespace {

class StreamKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(ends_), 0); }
  void TearDown() override {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  void Put(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(sent_++);
    ASSERT_EQ(::write(ends_[1], bytes.data(), count), static_cast<ssize_t>(count));
  }
  int Unread() const {
    int unread = 0;
    ::ioctl(ends_[0], FIONREAD, &unread);
    return unread;
  }
  int ends_[2] = {-1, -1};
  std::size_t sent_ = 0;
};

TEST_F(StreamKeys, ReadOnlyAsFarAsThereIsRoom) {
  KeyInput keys(ends_[0], KeyDecoder::Source::Stream);
  Put(1000);
  keys.Pump(0);
  EXPECT_EQ(keys.PollDescriptor(), -1) << "a full buffer must not be polled";
  EXPECT_EQ(Unread(), static_cast<int>(1000 - kKeyCapacity));
  keys.Pump(0);  // still full: nothing more is read
  EXPECT_EQ(Unread(), static_cast<int>(1000 - kKeyCapacity));

  // Taking keys makes room; every byte arrives once, in order.
  for (std::size_t expected = 0; expected < 1000; ++expected) {
    ASSERT_TRUE(keys.KeyWaiting(0)) << expected;
    ASSERT_EQ(keys.TakeKey(0), static_cast<std::uint8_t>(expected));
    const std::size_t readNotTaken = 1000 - static_cast<std::size_t>(Unread()) - (expected + 1);
    ASSERT_LE(readNotTaken, kKeyCapacity);
  }
  EXPECT_FALSE(keys.KeyWaiting(0));
  EXPECT_EQ(keys.PollDescriptor(), ends_[0]);
}

}  // namespace
}  // namespace vorbex::platform::host
