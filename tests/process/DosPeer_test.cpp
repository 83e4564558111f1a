// VORBEX against the far side as the original DOS program plays it
// (tools/dospeer), over the virtual null-modem cable: first the far side
// against itself, which shows the tool is sound, then VORBEX against a far
// side that starts slowly, stalls, sends a damaged end run, cancels, or
// only echoes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kFileName = "DATA.BIN";

ChildOptions DosPeerRun(const fs::path& cwd, std::vector<std::string> args) {
  ChildOptions options;
  options.argv = {DOS_PEER_BINARY};
  for (auto& arg : args) options.argv.push_back(std::move(arg));
  options.cwd = cwd;
  options.stdoutPath = cwd / "dospeer.out";
  return options;
}

// A cable between two sides, each with a directory of its own: the DOS
// far side on end A, the other side (VORBEX, or a second far side) on end B.
class PeerLine {
 public:
  explicit PeerLine(int baud) : cable_(dir_.Path(), {"--baud", std::to_string(baud)}) {
    fs::create_directory(DosDir());
    fs::create_directory(OtherDir());
  }

  fs::path DosDir() const { return dir_.Path() / "dos"; }
  fs::path OtherDir() const { return dir_.Path() / "other"; }
  std::string DosEnd() const { return cable_.EndA(); }
  std::string OtherEnd() const { return cable_.EndB(); }

  ChildOptions DosPeer(const std::string& role, std::vector<std::string> options) const {
    std::vector<std::string> args{role, DosEnd(), kFileName};
    args.insert(args.end(), options.begin(), options.end());
    return DosPeerRun(DosDir(), std::move(args));
  }
  ChildOptions Vorbex(const std::string& mode) const {
    return VorbexRun(OtherDir(), OtherEnd(), {mode, kFileName});
  }

  std::string DosOutput() const { return ReadFile(DosDir() / "dospeer.out"); }
  std::string VorbexOutput() const { return ReadFile(OtherDir() / "console.out"); }

 private:
  TestDirectory dir_;
  NullModem cable_;
};

struct Outcome {
  std::optional<int> sender;
  std::optional<int> receiver;
};

// The receiver starts first, as a person would start it; both are awaited.
Outcome RunPair(const ChildOptions& receiverOptions, const ChildOptions& senderOptions,
                seconds limit) {
  Child receiver(receiverOptions);
  Child sender(senderOptions);
  Outcome outcome;
  outcome.sender = sender.Wait(limit);
  outcome.receiver = receiver.Wait(limit);
  return outcome;
}

// VORBEX sent `data` to the DOS receiver: both sides succeeded and the file
// arrived whole.
void ExpectDosReceiverGotTheFile(const PeerLine& line, const Outcome& outcome, const auto& data) {
  EXPECT_EQ(outcome.sender, 0) << line.VorbexOutput();
  EXPECT_EQ(outcome.receiver, 0) << line.DosOutput();
  ASSERT_TRUE(Exists(line.DosDir() / kFileName));
  EXPECT_TRUE(ReadBytes(line.DosDir() / kFileName) == data) << "received file differs";
}

// How many bytes of value `hex` (as 0xNN) the far side's log shows arriving after
// its run had ended.
int LateBytesOfValue(const fs::path& log, const std::string& hex) {
  std::istringstream lines(ReadFile(log));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("after-end rx " + hex) != std::string::npos) ++count;
  }
  return count;
}

// Two far sides: the tool keeps to the DOS program's exchange. The sender's
// PC draws its window more slowly than the receiver's, so that its first
// frame never meets a receiver that has yet to empty its ring.
class DosPeerAgainstItself : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DosPeerAgainstItself, FileArrivesIdenticalAndBothSidesSucceed) {
  PeerLine line(9600);
  const auto data = RandomBytes(GetParam(), static_cast<std::uint32_t>(GetParam()) + 11);
  WriteFile(line.DosDir() / kFileName, data);
  const ChildOptions receiver =
      DosPeerRun(line.OtherDir(), {"receive", line.OtherEnd(), kFileName, "--draw-ms", "100"});
  const Outcome outcome =
      RunPair(receiver, line.DosPeer("send", {"--draw-ms", "400"}), seconds(60));
  EXPECT_EQ(outcome.sender, 0) << line.DosOutput();
  EXPECT_EQ(outcome.receiver, 0) << ReadFile(line.OtherDir() / "dospeer.out");
  ASSERT_TRUE(Exists(line.OtherDir() / kFileName));
  EXPECT_TRUE(ReadBytes(line.OtherDir() / kFileName) == data) << "received file differs";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DosPeerAgainstItself, ::testing::Values(0, 1, 2048, 2049, 5000),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param) + "_bytes";
                         });

// A DOS receiver draws its window after the handshake and only then empties
// its ring: VORBEX's first frame, or an empty file's end run, must come
// after that.
class SlowStartingDosReceiver : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SlowStartingDosReceiver, GetsTheFileFromVorbex) {
  PeerLine line(9600);
  const auto data = RandomBytes(GetParam(), 21);
  WriteFile(line.OtherDir() / kFileName, data);
  const Outcome outcome =
      RunPair(line.DosPeer("receive", {"--draw-ms", "600"}), line.Vorbex("S1"), seconds(30));
  ExpectDosReceiverGotTheFile(line, outcome, data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SlowStartingDosReceiver, ::testing::Values(0, 10),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param) + "_bytes";
                         });

// A receiver on a slow PC does its accounting between the two SYN pairs of
// every good block; VORBEX's next frame already comes meanwhile and waits
// in the receiver's ring.
class SlowAccountingDosReceiver : public ::testing::TestWithParam<int> {};

TEST_P(SlowAccountingDosReceiver, GetsEveryBlockFromVorbex) {
  PeerLine line(GetParam());
  const auto data = RandomBytes(4 * 2048 + 300, 23);
  WriteFile(line.OtherDir() / kFileName, data);
  const Outcome outcome =
      RunPair(line.DosPeer("receive", {"--account-ms", "40"}), line.Vorbex("S1"), seconds(60));
  ExpectDosReceiverGotTheFile(line, outcome, data);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SlowAccountingDosReceiver, ::testing::Values(19200, 115200),
                         [](const auto& param_info) {
                           return "Baud" + std::to_string(param_info.param);
                         });

// A DOS sender held by clear-to-send in the middle of a block listens only
// for NAK and CAN pairs while it sends; VORBEX must get the block anyway.
TEST(StallingDosSender, VorbexReceivesTheFileWhole) {
  PeerLine line(9600);
  const auto data = RandomBytes(300, 31);
  WriteFile(line.DosDir() / kFileName, data);
  const Outcome outcome =
      RunPair(line.Vorbex("R1"),
              line.DosPeer("send", {"--stall-after", "200", "--stall-ms", "1500"}), seconds(60));
  EXPECT_EQ(outcome.sender, 0) << line.DosOutput();
  EXPECT_EQ(outcome.receiver, 0) << line.VorbexOutput();
  ASSERT_TRUE(Exists(line.OtherDir() / kFileName));
  EXPECT_TRUE(ReadBytes(line.OtherDir() / kFileName) == data) << "received file differs";
}

// Noise on a DOS sender's end run: a stray byte before it, or a byte of it
// damaged in two bits, must still end the receive with the file kept; a
// cancel run right after it means the sender gave up, and nothing is kept.
struct EndNoiseCase {
  const char* mode;
  bool fileKept;
};

void PrintTo(const EndNoiseCase& c, std::ostream* out) { *out << c.mode; }

class NoisyDosEndRun : public ::testing::TestWithParam<EndNoiseCase> {};

TEST_P(NoisyDosEndRun, VorbexReceiverKeepsTheFileOnlyWhenTheEndWasGenuine) {
  PeerLine line(9600);
  const auto data = RandomBytes(2048, 41);
  WriteFile(line.DosDir() / kFileName, data);
  const Outcome outcome = RunPair(
      line.Vorbex("R1"), line.DosPeer("send", {"--end-noise", GetParam().mode}), seconds(60));
  ASSERT_TRUE(outcome.receiver.has_value()) << "the receiver did not end";
  if (GetParam().fileKept) {
    EXPECT_EQ(outcome.receiver, 0) << line.VorbexOutput();
    ASSERT_TRUE(Exists(line.OtherDir() / kFileName));
    EXPECT_TRUE(ReadBytes(line.OtherDir() / kFileName) == data) << "received file differs";
  } else {
    EXPECT_EQ(outcome.receiver, 1) << line.VorbexOutput();
    EXPECT_FALSE(Exists(line.OtherDir() / kFileName));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NoisyDosEndRun,
                         ::testing::Values(EndNoiseCase{"byte-before", true},
                                           EndNoiseCase{"two-bits", true},
                                           EndNoiseCase{"cancel-after", false}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.mode;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// A DOS receiver that is cancelled from its keyboard while it hunts for the
// second block's header sends ten CAN. VORBEX, in that block's data, must
// end with failure, and its answering cancel run must free a slow line
// within 2 s: 480 bytes at 2400 baud.
TEST(CancellingDosReceiver, VorbexSenderFailsAndItsCancelRunIsShort) {
  PeerLine line(2400);
  WriteFile(line.OtherDir() / kFileName, RandomBytes(5000, 51));
  const fs::path log = line.DosDir() / "dospeer.log";
  const Outcome outcome =
      RunPair(line.DosPeer("receive", {"--cancel-after-blocks", "1", "--log", log.string()}),
              line.Vorbex("S1"), seconds(90));
  EXPECT_EQ(outcome.sender, 1) << line.VorbexOutput();
  EXPECT_EQ(outcome.receiver, 1) << line.DosOutput();
  EXPECT_FALSE(Exists(line.DosDir() / kFileName));
  const int cancelBytes = LateBytesOfValue(log, "0x18");
  EXPECT_GE(cancelBytes, 10) << "the sender answers a cancel with a cancel run";
  EXPECT_LE(cancelBytes, 480) << "the cancel run held the line over 2 s";
}

// A line that echoes is not a peer: VORBEX alone on it, in either mode,
// ends with failure and says so.
class LineEchoedByDosPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(LineEchoedByDosPeer, VorbexAloneFailsAndSaysTheLineEchoes) {
  PeerLine line(9600);
  const std::string mode = GetParam();
  if (mode == "S1") WriteFile(line.OtherDir() / kFileName, RandomBytes(100, 61));
  Child plug(DosPeerRun(line.DosDir(), {"--echo", line.DosEnd()}));
  Child vorbex(line.Vorbex(mode));
  EXPECT_EQ(vorbex.Wait(seconds(60)), 1) << line.VorbexOutput();
  EXPECT_NE(line.VorbexOutput().find("echoes"), std::string::npos) << line.VorbexOutput();
  if (mode == "R1") {
    EXPECT_FALSE(Exists(line.OtherDir() / kFileName));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LineEchoedByDosPeer, ::testing::Values("S1", "R1"),
                         [](const auto& param_info) {
                           return std::string(param_info.param) == "S1" ? "sender" : "receiver";
                         });

}  // namespace
}  // namespace vorbex::testing
