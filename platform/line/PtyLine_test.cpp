// The pseudo-terminal line's pacing, batching and chunked input, over a
// pty pair made here. Time is the simulated environment's, so the pacing is
// checked without sleeping; bytes from the far side are waited for until
// the kernel has handed them from one end of the pair to the other.
#include "platform/line/PtyLine.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/line/LineSpeed.h"
#include "platform/line/TerminalDevice.h"
#include "platform/sim/SimEnvironment.h"

namespace vorbex::platform::line {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kCharacterNanos = 1'041'667;  // 10 bits at 9600 bit/s

std::unique_ptr<PtyLine> OpenPty(const std::string& path) {
  std::string failure;
  auto device = TerminalDevice::Open(path, failure);
  if (!device) return nullptr;
  return std::make_unique<PtyLine>(std::move(device));
}

Bytes Pattern(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

class PtyLinePacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEnvironment(&env_);
    std::array<char, 128> name{};
    ASSERT_EQ(::openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B9600);
    ::tcsetattr(slave_, TCSANOW, &settings);
    line_ = OpenPty(name.data());
    ASSERT_NE(line_, nullptr);
  }
  void TearDown() override {
    line_.reset();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    InstallEnvironment(nullptr);
  }

  // Returns once the bytes are in the line's input queue (bounded).
  void FromFarSide(const Bytes& bytes) {
    const int before = QueuedAtLine();
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const int want = before + static_cast<int>(bytes.size());
    for (int rounds = 0; rounds < 2000 && QueuedAtLine() < want; ++rounds) ::poll(nullptr, 0, 1);
    ASSERT_GE(QueuedAtLine(), want) << "the bytes never reached the line";
  }
  int QueuedAtLine() const {
    int queued = 0;
    return ::ioctl(slave_, FIONREAD, &queued) == 0 ? queued : -1;
  }
  Bytes AtFarSide(std::size_t want) {
    Bytes got;
    std::array<std::uint8_t, 256> buffer{};
    while (got.size() < want) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 1000) <= 0) break;
      const ssize_t n = ::read(master_, buffer.data(), buffer.size());
      if (n <= 0) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    return got;
  }
  // Takes what the line has, a byte at a time, as a UART without FIFO does.
  Bytes TakeAll() {
    Bytes got;
    std::uint8_t byte = 0;
    while (line_->Receive(std::span<std::uint8_t>(&byte, 1)) == 1) got.push_back(byte);
    return got;
  }
  void AdvanceTo(std::uint64_t micros) {
    env_.WaitUntil(micros);
    line_->Note(ProgramMoment::SleptOut);
  }
  bool Send(std::uint8_t byte) {
    if (!line_->CanAccept()) return false;
    return line_->Transmit(std::span<const std::uint8_t>(&byte, 1)) == 1;
  }

  sim::SimEnvironment env_;
  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<PtyLine> line_;
};

TEST_F(PtyLinePacingTest, TransmitterTakesABatchAndRefillsOnlyFromTheWakeLevel) {
  constexpr std::size_t kDepth = PtyLine::kTransmitDepth;
  const Bytes first = Pattern(kDepth);
  for (std::size_t i = 0; i + 1 < first.size(); ++i) ASSERT_TRUE(Send(first[i])) << i;
  EXPECT_EQ(line_->HeldBytes(), kDepth - 1) << "a burst is held back to go out in one write";
  ASSERT_TRUE(Send(first.back()));
  EXPECT_FALSE(line_->CanAccept()) << "a whole batch of characters is waiting";
  EXPECT_EQ(line_->HeldBytes(), 0u) << "a full batch goes out at once";
  EXPECT_EQ(AtFarSide(kDepth), first);

  // A polling program sleeps until one character is left, then refills.
  const std::uint64_t wakeAt = line_->NextChangeMicros();
  EXPECT_EQ(wakeAt, ((kDepth - 1) * kCharacterNanos + 999) / 1000);

  AdvanceTo(wakeAt - 1000);
  EXPECT_FALSE(line_->CanAccept()) << "below a batch but above the wake level";
  AdvanceTo(wakeAt);
  std::size_t taken = 0;
  while (Send(0x55)) ++taken;
  // Less than the character going out was left: a batch more fits beside
  // it and goes out in one write.
  EXPECT_EQ(taken, kDepth);
  EXPECT_EQ(line_->HeldBytes(), 0u);
  EXPECT_EQ(AtFarSide(kDepth), Bytes(kDepth, 0x55));
}

// A short reply is not held for long: once its first byte could have been
// on the line for 50 us, the next service hands it over; a sleep or a
// blocking call hands it over at once.
TEST_F(PtyLinePacingTest, AFewBytesGoOutSoonAfterTheyAreDueOrBeforeASleep) {
  const Bytes pair{0x16, 0x16};
  for (std::uint8_t byte : pair) ASSERT_TRUE(Send(byte));
  line_->Note(ProgramMoment::Serving);
  EXPECT_EQ(line_->HeldBytes(), 2u);
  env_.WaitUntil(49);
  for (int i = 0; i < 4; ++i) line_->Note(ProgramMoment::Serving);  // a clock reading serves a few
  EXPECT_EQ(line_->HeldBytes(), 2u) << "49 us: more may still join them";
  env_.WaitUntil(50);
  for (int i = 0; i < 4; ++i) line_->Note(ProgramMoment::Serving);
  EXPECT_EQ(line_->HeldBytes(), 0u);
  EXPECT_EQ(AtFarSide(2), pair);

  AdvanceTo(env_.NowMicros() + 10'000);
  ASSERT_TRUE(Send(0x04));
  line_->Note(ProgramMoment::AboutToWait);
  EXPECT_EQ(line_->HeldBytes(), 0u);
  EXPECT_EQ(AtFarSide(1), Bytes{0x04});
}

// Where no sleep follows (a file write, an answer the program says is
// whole) the held bytes go, but the descriptor's watch is left for the
// wait that needs it: changing it costs a system call that the far side,
// waiting for the bytes, would wait through.
TEST_F(PtyLinePacingTest, HandingOverHeldBytesLeavesTheWatchForTheNextWait) {
  line_->SetReceiveInterest(true);
  const Bytes verdict{0x16, 0x16, 0x16, 0x16};
  for (std::uint8_t byte : verdict) ASSERT_TRUE(Send(byte));
  line_->HandOverHeld();
  EXPECT_EQ(line_->HeldBytes(), 0u);
  EXPECT_EQ(AtFarSide(4), verdict);
  EXPECT_EQ(env_.WatchedDescriptors(), 0) << "not watched before a wait asks for it";
  line_->Note(ProgramMoment::AboutToWait);
  EXPECT_EQ(env_.WatchedDescriptors(), 1);
}

TEST_F(PtyLinePacingTest, InputComesInChunksAndIsLookedForAgainAfterAWaitOrAPause) {
  const Bytes burst = Pattern(3000);
  FromFarSide(burst);
  EXPECT_EQ(TakeAll(), burst) << "one read, handed out a byte at a time";

  // Bytes that came since are not looked for at every register access.
  const Bytes more{1, 2, 3};
  FromFarSide(more);
  EXPECT_TRUE(TakeAll().empty());
  AdvanceTo(env_.NowMicros() + 49);
  EXPECT_TRUE(TakeAll().empty());
  AdvanceTo(env_.NowMicros() + 1);
  EXPECT_EQ(TakeAll(), more) << "50 us after the last look";

  const Bytes last{4, 5};
  FromFarSide(last);
  line_->Note(ProgramMoment::WokenEarly);
  EXPECT_EQ(TakeAll(), last) << "a wait that ended early looks at once";
}

// While the program expects a run of bytes, the descriptor is not watched
// and a wait ends when ExpectedInput says (at 9600 bit/s its own bound
// comes first), until only the last few are to come, which are watched for
// as they arrive. A run that stalls is watched for again.
TEST_F(PtyLinePacingTest, AnExpectedRunIsWaitedForUnwatchedAndItsLastBytesAreWatchedFor) {
  constexpr std::uint64_t kLongest = ExpectedInput::kLongestWaitMicros;
  line_->SetReceiveInterest(true);
  const auto watched = [&] {
    line_->Note(ProgramMoment::AboutToWait);
    return env_.WatchedDescriptors() == 1;
  };
  ASSERT_TRUE(watched()) << "nothing expected: every byte wakes";

  std::uint64_t start = env_.NowMicros();
  line_->ExpectInput(100);
  EXPECT_FALSE(watched());
  EXPECT_EQ(line_->NextChangeMicros(), start + kLongest);

  FromFarSide(Pattern(40));
  AdvanceTo(start + kLongest);
  EXPECT_EQ(TakeAll().size(), 40u);
  EXPECT_FALSE(watched()) << "60 still to come";
  EXPECT_EQ(line_->NextChangeMicros(), env_.NowMicros() + kLongest);

  FromFarSide(Pattern(56));
  AdvanceTo(env_.NowMicros() + kLongest);
  EXPECT_EQ(TakeAll().size(), 56u);
  EXPECT_TRUE(watched()) << "the last four are watched for";

  line_->ExpectInput(100);
  start = env_.NowMicros();
  EXPECT_FALSE(watched());
  const std::uint64_t due = start + (64 * kCharacterNanos + 999) / 1000;
  AdvanceTo(due - 1);
  EXPECT_TRUE(TakeAll().empty());
  EXPECT_FALSE(watched()) << "64 characters cannot all have come yet";
  AdvanceTo(due);
  EXPECT_TRUE(TakeAll().empty());
  EXPECT_TRUE(watched()) << "nothing came when it was due: watched again";

  line_->ExpectInput(0);
  EXPECT_TRUE(watched());
}

TEST_F(PtyLinePacingTest, BytesReadBeforeAHangUpAreStillDeliveredThenTheCarrierIsGone) {
  const Bytes bytes{10, 20, 30, 40, 50};
  FromFarSide(bytes);
  std::array<std::uint8_t, 2> two{};
  ASSERT_EQ(line_->Receive(two), 2u);
  ::close(master_);
  master_ = -1;
  ::close(slave_);
  slave_ = -1;
  line_->Note(ProgramMoment::WokenEarly);
  EXPECT_EQ(TakeAll(), (Bytes{30, 40, 50}));
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_TRUE(line_->CanAccept()) << "a dead line never stalls the sender";
}

// Any speed the device is set to, classic or not, is what the line paces
// at: a full FIFO wakes the program when one character is left.
// At 921600 bit/s the transmitter takes 512 characters ahead. A burst on an
// idle line goes out as soon as 64 of them are held, so that the line need
// not wait while the rest are written; the rest fill up behind it and go
// in one more write.
TEST(PtyLineSpeed, ABurstOnAnIdleLineStartsAfter64AndTheRestFollowsInOneWrite) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  int master = -1;
  int slave = -1;
  std::array<char, 128> name{};
  ASSERT_EQ(::openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
  ASSERT_TRUE(SetLineSpeed(slave, 921600));
  {
    const std::unique_ptr<PtyLine> line = OpenPty(name.data());
    ASSERT_NE(line, nullptr);
    std::size_t taken = 0;
    const auto send = [&] {
      const std::uint8_t byte = static_cast<std::uint8_t>(taken);
      if (!line->CanAccept() || line->Transmit({&byte, 1}) != 1) return false;
      ++taken;
      return true;
    };
    for (std::size_t i = 0; i < PtyLine::kTransmitDepth - 1; ++i) ASSERT_TRUE(send());
    EXPECT_EQ(line->HeldBytes(), PtyLine::kTransmitDepth - 1);
    ASSERT_TRUE(send());
    EXPECT_EQ(line->HeldBytes(), 0u) << "the line was idle: the first 64 go at once";
    while (send()) {
    }
    EXPECT_EQ(taken, PtyLine::kMostTransmitDepth);
    EXPECT_EQ(line->HeldBytes(), PtyLine::kMostTransmitDepth - PtyLine::kTransmitDepth)
        << "behind the first write the rest is held until the transmitter is full";
    line->Note(ProgramMoment::AboutToWait);
    EXPECT_EQ(line->HeldBytes(), 0u);
  }
  ::close(master);
  ::close(slave);
  InstallEnvironment(nullptr);
}

// The transmitter takes as many bytes as 5.6 ms of line time holds (64 at
// least, 512 at most) and wakes a polling program when 200 us of them are left.
TEST(PtyLineSpeed, PacesAtTheDevicesSpeed) {
  struct Case {
    std::uint32_t rate;
    std::size_t depth;
    std::size_t wakeCharacters;
  };
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  for (const Case c :
       {Case{14400, 64, 1}, Case{250000, 140, 5}, Case{115200, 64, 3}, Case{921600, 512, 19}}) {
    int master = -1;
    int slave = -1;
    std::array<char, 128> name{};
    ASSERT_EQ(::openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
    ASSERT_TRUE(SetLineSpeed(slave, c.rate));
    {
      const std::unique_ptr<PtyLine> line = OpenPty(name.data());
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->Settings().bitsPerSecond, c.rate);
      const Bytes burst = Pattern(c.depth);
      for (std::uint8_t byte : burst)
        ASSERT_TRUE(line->CanAccept() && line->Transmit({&byte, 1}) == 1) << c.rate;
      EXPECT_FALSE(line->CanAccept()) << c.rate;
      const std::uint64_t characterNanos = (10'000'000'000ull + c.rate - 1) / c.rate;
      const std::uint64_t leftMicros =
          ((burst.size() - c.wakeCharacters) * characterNanos + 999) / 1000;
      EXPECT_EQ(line->NextChangeMicros(), env.NowMicros() + leftMicros) << c.rate;
      line->Note(ProgramMoment::AboutToWait);
    }
    ::close(master);
    ::close(slave);
  }
  InstallEnvironment(nullptr);
}

}  // namespace
}  // namespace vorbex::platform::line
