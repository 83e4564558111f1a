// Two vorbex processes over the virtual null-modem cable.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

struct Outcome {
  std::optional<int> sender;
  std::optional<int> receiver;
};

// One transfer of `data` across a cable with the given settings; the file
// is called DATA.BIN on both sides.
class TransferRun {
 public:
  explicit TransferRun(std::vector<std::string> cableArgs)
      : cable_(dir_.Path(), std::move(cableArgs)) {
    fs::create_directory(SendDir());
    fs::create_directory(ReceiveDir());
  }

  // How each side is started, the sender on end A, for a test that acts on
  // them while the transfer runs.
  ChildOptions ReceiverRun() const {
    return VorbexRun(ReceiveDir(), cable_.EndB(), {"R1", "DATA.BIN"});
  }
  ChildOptions SenderRun(const std::vector<std::uint8_t>& data) const {
    WriteFile(SendDir() / "DATA.BIN", data);
    return VorbexRun(SendDir(), cable_.EndA(), {"S1", "DATA.BIN"});
  }

  Outcome Transfer(const std::vector<std::uint8_t>& data, bool senderOnEndA, seconds limit) {
    WriteFile(SendDir() / "DATA.BIN", data);
    std::string sendEnd = senderOnEndA ? cable_.EndA() : cable_.EndB();
    std::string receiveEnd = senderOnEndA ? cable_.EndB() : cable_.EndA();
    Child receiver(VorbexRun(ReceiveDir(), receiveEnd, {"R1", "DATA.BIN"}));
    Child sender(VorbexRun(SendDir(), sendEnd, {"S1", "DATA.BIN"}));
    Outcome outcome;
    outcome.sender = sender.Wait(limit);
    outcome.receiver = receiver.Wait(limit);
    return outcome;
  }

  fs::path SendDir() const { return dir_.Path() / "send"; }
  fs::path ReceiveDir() const { return dir_.Path() / "recv"; }
  fs::path Received() const { return ReceiveDir() / "DATA.BIN"; }

 private:
  TestDirectory dir_;
  NullModem cable_;
};

class CleanLine : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(CleanLine, FileArrivesIdenticalAndBothSidesSucceed) {
  auto [size, senderOnEndA] = GetParam();
  TransferRun run({"--baud", "921600"});
  auto data = RandomBytes(size, static_cast<std::uint32_t>(size) + 7);
  Outcome outcome = run.Transfer(data, senderOnEndA, seconds(90));
  EXPECT_EQ(outcome.sender, 0) << ReadFile(run.SendDir() / "console.out");
  EXPECT_EQ(outcome.receiver, 0) << ReadFile(run.ReceiveDir() / "console.out");
  ASSERT_TRUE(fs::exists(run.Received()));
  EXPECT_TRUE(ReadBytes(run.Received()) == data) << "received file differs";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CleanLine,
                         ::testing::Combine(::testing::Values(0, 1, 2047, 2048, 2049, 4096, 5000,
                                                              1 << 20),
                                            ::testing::Bool()),
                         [](const auto& param_info) {
                           return std::to_string(std::get<0>(param_info.param)) + "_bytes_" +
                                  (std::get<1>(param_info.param) ? "a_to_b" : "b_to_a");
                         });

// Below about 600 baud one character takes longer than the 20 ms a pair's
// second byte used to be waited for; the pairs are still recognised.
struct SlowLineCase {
  int baud;
  std::size_t size;
};

class SlowLine : public ::testing::TestWithParam<SlowLineCase> {};

TEST_P(SlowLine, SmallFileArrivesIdentical) {
  const SlowLineCase& c = GetParam();
  TransferRun run({"--baud", std::to_string(c.baud)});
  auto data = RandomBytes(c.size, static_cast<std::uint32_t>(c.baud));
  Outcome outcome = run.Transfer(data, true, seconds(120));
  EXPECT_EQ(outcome.sender, 0) << ReadFile(run.SendDir() / "console.out");
  EXPECT_EQ(outcome.receiver, 0) << ReadFile(run.ReceiveDir() / "console.out");
  ASSERT_TRUE(fs::exists(run.Received()));
  EXPECT_TRUE(ReadBytes(run.Received()) == data) << "received file differs";
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowLine,
                         ::testing::Values(SlowLineCase{50, 12}, SlowLineCase{110, 40},
                                           SlowLineCase{300, 300}, SlowLineCase{1200, 2500}),
                         [](const auto& rate) {
                           return std::to_string(rate.param.baud) + "_baud";
                         });

// With random bit errors every run either delivers the file whole or fails
// on both sides without leaving a partial file.
class NoisyLine : public ::testing::TestWithParam<int> {};

TEST_P(NoisyLine, EitherIdenticalOrFailedWithoutPartialFile) {
  int seed = GetParam();
  TransferRun run(
      {"--baud", "921600", "--bit-error-rate", "0.00001", "--seed", std::to_string(seed)});
  auto data = RandomBytes(200 * 1024, static_cast<std::uint32_t>(seed));
  Outcome outcome = run.Transfer(data, true, seconds(120));
  ASSERT_TRUE(outcome.sender.has_value());
  ASSERT_TRUE(outcome.receiver.has_value());
  if (*outcome.sender == 0 && *outcome.receiver == 0) {
    EXPECT_TRUE(ReadBytes(run.Received()) == data) << "received file differs";
  } else {
    EXPECT_EQ(*outcome.sender, 1);
    EXPECT_EQ(*outcome.receiver, 1);
    EXPECT_FALSE(fs::exists(run.Received()));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NoisyLine, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& seed) {
                           return "Seed" + std::to_string(seed.param);
                         });

TEST(LostCarrier, HangUpMidTransferFailsBothSidesAndRemovesPartialFile) {
  TransferRun run({"--baud", "921600", "--hangup-after-bytes", "20000"});
  Outcome outcome = run.Transfer(RandomBytes(100000, 5), true, seconds(90));
  EXPECT_EQ(outcome.sender, 1);
  EXPECT_EQ(outcome.receiver, 1);
  EXPECT_FALSE(fs::exists(run.Received()));
}

// A sender that freezes in the middle (its path dies without a carrier
// drop reaching the receiver): the receiver gives up within about a minute,
// removes the partial file and says that the sender went silent.
TEST(SilentSender, ReceiverEndsWithinAMinuteAndSaysWhy) {
  TransferRun run({"--baud", "9600"});
  Child receiver(run.ReceiverRun());
  Child sender(run.SenderRun(RandomBytes(40000, 11)));
  ASSERT_TRUE(
      PollUntil([&] { return fs::exists(run.Received()) && fs::file_size(run.Received()) >= 4096; },
                std::chrono::seconds(30)));
  sender.Signal(SIGSTOP);
  const std::optional<int> code = receiver.Wait(seconds(75));
  sender.Signal(SIGCONT);
  // Ended by a signal it handles, not killed outright, so that it leaves no
  // lock file on its port behind.
  sender.Signal(SIGTERM);
  sender.Wait(seconds(30));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(fs::exists(run.Received()));
  EXPECT_NE(ReadFile(run.ReceiveDir() / "console.out").find("sender went silent"),
            std::string::npos)
      << ReadFile(run.ReceiveDir() / "console.out");
}

}  // namespace
}  // namespace vorbex::testing
