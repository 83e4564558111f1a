// The run sequence from port bring-up to the exit code, against a scripted
// peer on COM1's in-memory line.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "record/TransferState.h"
#include "run/RunTransfer.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

constexpr std::uint8_t kEnq = 0x05, kSyn = 0x16, kCan = 0x18, kEot = 0x04;
constexpr std::uint64_t kMs = 1000;

// The block "123456789": SYN SYN, length field 8, CRC 0xBB3D, data.
const std::vector<std::uint8_t> kShortBlock = {kSyn, kSyn, 0x08, 0x00, 0x3D, 0xBB, '1', '2',
                                               '3',  '4',  '5',  '6',  '7',  '8',  '9'};

// A peer that answers the program's first ENQ pair with its own, and once
// the program has answered in turn (the link is synchronised), plays
// `afterSync` a little later, when the program's engine is running.
class ScriptedPeer {
 public:
  ScriptedPeer(sim::SimPlatform& sim, std::function<void()> afterSync)
      : sim_(sim), afterSync_(std::move(afterSync)) {
    sim_.Line(1).OnByteSent([this](std::uint8_t byte) { OnByte(byte); });
  }
  // Bytes the program sent after the handshake.
  const std::vector<std::uint8_t>& AfterSync() const { return afterSyncBytes_; }
  // Called for every byte the program sends after the handshake.
  std::function<void(std::uint8_t)> onEngineByte;

 private:
  void OnByte(std::uint8_t byte) {
    if (synchronised_) {
      afterSyncBytes_.push_back(byte);
      if (onEngineByte) onEngineByte(byte);
      return;
    }
    if (byte != kEnq) return;
    ++enqSeen_;
    if (enqSeen_ == 2) sim_.Line(1).Deliver({kEnq, kEnq});
    if (enqSeen_ == 4) {
      synchronised_ = true;
      sim_.At(sim_.NowMicros() + 100 * kMs, afterSync_);
    }
  }

  sim::SimPlatform& sim_;
  std::function<void()> afterSync_;
  int enqSeen_ = 0;
  bool synchronised_ = false;
  std::vector<std::uint8_t> afterSyncBytes_;
};

class RunSequence : public ::testing::Test {
 protected:
  std::optional<int> RunWith(std::vector<std::string> arguments) {
    sim.SetArguments(std::move(arguments));
    return sim.Run([] { RunTransfer(); });
  }
  bool StatusWindowOnScreen() const { return sim.CellAt(20, 6).character == 201; }

  testing::TestDirectory dir;
  testing::SimulatedRun sim;
};

TEST_F(RunSequence, NoCarrierFailsTheBringUpWithLineAndErrorEntry) {
  sim.Line(1).SetCarrier(false);
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 1);
  const std::string transcript = sim.Transcript();
  EXPECT_NE(transcript.find("Carrier NOT Detected!\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("\n    COM1: Initialization Failed!\n"), std::string::npos)
      << transcript;
  EXPECT_EQ(ReadFile("VORBEX.ERR"),
            "\r\n2.31 18-MAR-92 \r\nMar 18,1992 02:05 PM\r\nPort Initialization Failed!\r\n");
  EXPECT_FALSE(Exists("IN.DAT"));
  EXPECT_FALSE(Exists("VORBEX.LOG"));
}

TEST_F(RunSequence, UnansweredHandshakeExitsOneAndLeavesNoFile) {
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 1);
  EXPECT_FALSE(Exists("IN.DAT"));
  EXPECT_FALSE(StatusWindowOnScreen());
  EXPECT_FALSE(Exists("VORBEX.LOG"));
  EXPECT_FALSE(Exists("VORBEX.ERR"));
  EXPECT_GT(sim.NowMicros(), 100u * 1000 * kMs) << "sixty tries of about 1.8 s";
}

TEST_F(RunSequence, CompletedReceiveKeepsTheFileAndExitsZero) {
  std::string statusRow;
  ScriptedPeer peer(sim, [&] {
    statusRow = sim.RowText(20).substr(20, 41);  // the window while the engine runs
    sim.Line(1).Deliver(kShortBlock);
  });
  EXPECT_EQ(RunWith({"r1", "IN.DAT"}), 0);
  EXPECT_EQ(statusRow, "  Xfer Status     : Allok!" + std::string(15, ' '));
  EXPECT_EQ(ReadFile("IN.DAT"), "123456789");
  EXPECT_FALSE(State().transferFile.IsOpen());
  EXPECT_FALSE(StatusWindowOnScreen()) << "the status window is closed at the end";
  EXPECT_NE(ReadFile("VORBEX.LOG").find(" ** LastBlock Processed by RECV!"), std::string::npos);
}

TEST_F(RunSequence, ReceiveCancelledBySenderRemovesThePartialFile) {
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver({kCan, kCan, kCan, kCan}); });
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 1);
  EXPECT_FALSE(Exists("IN.DAT"));
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_NE(ReadFile("VORBEX.LOG").find(" ** Sender sent CAN!"), std::string::npos);
}

TEST_F(RunSequence, CompletedSendExitsZeroAndLogsTheTransfer) {
  WriteFile("OUT.DAT", "123456789");
  ScriptedPeer peer(sim, [] {});
  // Accept the block once its last data byte is on the line.
  peer.onEngineByte = [&](std::uint8_t) {
    if (peer.AfterSync().size() == kShortBlock.size()) {
      sim.Line(1).Deliver({kSyn, kSyn, kSyn, kSyn});
    }
  };
  EXPECT_EQ(RunWith({"S1", "OUT.DAT", "/l"}), 0);
  const std::vector<std::uint8_t>& sent = peer.AfterSync();
  ASSERT_GE(sent.size(), kShortBlock.size());
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 15), kShortBlock);
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + 15, sent.end()),
            std::vector<std::uint8_t>(10, kEot));
  EXPECT_EQ(ReadFile("OUT.DAT"), "123456789");
  EXPECT_FALSE(Exists("VORBEX.LOG")) << "option L";
}

// The same for a send whose blocks were all acknowledged and whose end run
// went out: a signal during the port restore keeps exit code 0.
TEST_F(RunSequence, SignalAfterACompletedSendKeepsItsSuccess) {
  WriteFile("OUT.DAT", "123456789");
  ScriptedPeer peer(sim, [] {});
  int eotSeen = 0;
  peer.onEngineByte = [&](std::uint8_t byte) {
    if (peer.AfterSync().size() == kShortBlock.size())
      sim.Line(1).Deliver({kSyn, kSyn, kSyn, kSyn});
    if (byte == kEot && ++eotSeen == 10) {
      sim.At(sim.NowMicros() + 100 * kMs, [] { platform::NoteSignal(SIGTERM); });
    }
  };
  EXPECT_EQ(RunWith({"S1", "OUT.DAT"}), 0);
  EXPECT_EQ(eotSeen, 10);
  EXPECT_FALSE(Exists("VORBEX.ERR")) << "the signal was no fault";
}

TEST_F(RunSequence, ReceiveWhoseCreateFailsEndsBeforeTheHandshake) {
  // The name's directory does not exist: the create is the fault, before
  // any ENQ goes out, so a sender never moves a block that goes nowhere.
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver(kShortBlock); });
  const std::optional<int> code = RunWith({"R1", "NODIR/IN.DAT"});
  EXPECT_EQ(code, 3);
  const std::vector<std::uint8_t>& sent = sim.Line(1).Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), kEnq), 0);
  EXPECT_NE(ReadFile("VORBEX.ERR").find("  **** RunTime Error #3 at "), std::string::npos);
  EXPECT_FALSE(Exists("NODIR"));
  EXPECT_FALSE(StatusWindowOnScreen());
}

// A disk that fills on the last block: the write fails before the block is
// acknowledged, so the sender never hears a SYN for it; a cancel run tells
// it the receive is over, and the partial file is gone even though the
// error log on the same full disk cannot take the fault's entry.
TEST_F(RunSequence, DiskThatFillsOnTheLastBlockIsNeverAcknowledged) {
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver(kShortBlock); });
  sim.Disk().LimitWrites(5);
  const std::optional<int> code = RunWith({"R1", "IN.DAT"});
  EXPECT_EQ(code, 101);
  const std::vector<std::uint8_t>& answer = peer.AfterSync();
  EXPECT_EQ(std::count(answer.begin(), answer.end(), kSyn), 0);
  EXPECT_GE(std::count(answer.begin(), answer.end(), kCan), 2);
  EXPECT_FALSE(Exists("IN.DAT"));
}

// Once the received file is complete and flushed, a signal no longer ends
// the run as a fault: it only cuts the port restore's pause short, and the
// run keeps its file and its exit code 0.
TEST_F(RunSequence, SignalAfterACompletedReceiveOnlyShortensTheRestore) {
  std::uint64_t signalMicros = 0;
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver(kShortBlock); });
  int synSeen = 0;
  peer.onEngineByte = [&](std::uint8_t byte) {
    if (byte == kSyn && ++synSeen == 4) {
      signalMicros = sim.NowMicros() + 100 * kMs;
      sim.At(signalMicros, [] { platform::NoteSignal(SIGTERM); });
    }
  };
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 0);
  EXPECT_EQ(ReadFile("IN.DAT"), "123456789");
  EXPECT_FALSE(Exists("VORBEX.ERR")) << "the signal was no fault";
  ASSERT_NE(signalMicros, 0u);
  EXPECT_LT(sim.NowMicros() - signalMicros, 100 * kMs)
      << "the 500 ms restore pause ended at the signal";
}

TEST_F(RunSequence, EmptyReceiveIntoAFileThatWasNeverCreatedIsNotASuccess) {
  // The sender has nothing to send and ends with its EOT pairs at once; the
  // file could not be created, so flushing it before reporting success
  // fails and the run ends with a fault instead of exit code 0.
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver({kEot, kEot, kEot, kEot}); });
  const std::optional<int> code = RunWith({"R1", "NODIR/IN.DAT"});
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_NE(ReadFile("VORBEX.ERR").find("  **** RunTime Error #"), std::string::npos);
}

// A carrier lost in the middle of a receive, as a serial server reports it
// while it still carries bytes: the sender is told with a cancel run. A
// line that hung up (clear-to-send gone too) gets nothing.
TEST_F(RunSequence, LostCarrierMidTransferTellsTheFarSideWhileItCanHear) {
  for (const bool clearToSend : {true, false}) {
    SCOPED_TRACE(clearToSend);
    testing::TestDirectory caseDir;
    testing::SimulatedRun caseSim;
    ScriptedPeer peer(caseSim, [&] {
      caseSim.Line(1).Deliver({kSyn, kSyn, 0x08, 0x00, 0x3D, 0xBB, '1', '2'});
      caseSim.At(caseSim.NowMicros() + 200 * kMs, [&] {
        caseSim.Line(1).SetCarrier(false);
        caseSim.Line(1).SetCts(clearToSend);
      });
    });
    caseSim.SetArguments({"R1", "IN.DAT"});
    EXPECT_EQ(caseSim.Run([] { RunTransfer(); }), 1);
    EXPECT_FALSE(Exists("IN.DAT"));
    const auto& after = peer.AfterSync();
    const auto cancels = static_cast<std::size_t>(std::count(after.begin(), after.end(), kCan));
    if (clearToSend) {
      EXPECT_GE(cancels, 10u);
    } else {
      EXPECT_EQ(cancels, 0u);
    }
  }
}

TEST_F(RunSequence, EmptyReceiveKeepsTheEmptyFile) {
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver({kEot, kEot, kEot, kEot}); });
  EXPECT_EQ(RunWith({"R1", "EMPTY.DAT"}), 0);
  EXPECT_TRUE(Exists("EMPTY.DAT"));
  EXPECT_EQ(ReadFile("EMPTY.DAT"), "");
}

}  // namespace
}  // namespace vorbex

namespace vorbex {
namespace {

// A sender that was synchronised first starts its block at once: the frame
// can reach the receiver while it is still finishing its own handshake,
// behind the handshake's last ENQ pairs. Only those pairs are dropped when
// the engine starts; the frame is kept. The burst comes while the program
// pauses after its first try went unanswered, so the whole of it waits in
// the ring when the engine starts: emptying the ring would lose the frame.
TEST_F(RunSequence, BlockRightBehindTheHandshakeIsNotThrownAway) {
  int enqSeen = 0;
  sim.Line(1).OnByteSent([&](std::uint8_t byte) {
    if (byte == kEnq && ++enqSeen == 2) {
      std::vector<std::uint8_t> burst = {kEnq, kEnq, kEnq, kEnq};
      burst.insert(burst.end(), kShortBlock.begin(), kShortBlock.end());
      sim.Line(1).Deliver(burst, sim.NowMicros() + 1200 * kMs);
    }
  });
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 0);
  EXPECT_EQ(ReadFile("IN.DAT"), "123456789");
}

}  // namespace
}  // namespace vorbex

namespace vorbex {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

std::string Outcome() { return platform::OutcomeLineText(); }

std::string Figures() {
  return " (" + std::to_string(State().totalBytes) + " bytes, " +
         std::to_string(State().averageCps) + " cps average)";
}

// A handshake that fails says why, on the line that ends the output.
struct HandshakeCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(sim::SimPlatform&)> arrange;
  std::string outcome;
};

class FailedHandshake : public RunSequence, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(FailedHandshake, SaysWhy) {
  const HandshakeCase& c = GetParam();
  WriteFile("OUT.DAT", "123456789");
  c.arrange(sim);
  EXPECT_EQ(RunWith(c.arguments), 1);
  EXPECT_EQ(Outcome(), c.outcome);
  EXPECT_FALSE(Exists("VORBEX.LOG"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedHandshake,
    ::testing::Values(
        HandshakeCase{"PeerCancels",
                      {"S1", "OUT.DAT"},
                      [](sim::SimPlatform& sim) {
                        sim.Line(1).Deliver({kCan, kCan, kCan}, 3000 * kMs);
                      },
                      "Send of OUT.DAT failed: the other side cancelled the handshake\n"},
        HandshakeCase{
            "AbortKey",
            {"R1", "IN.DAT", "/L"},
            [](sim::SimPlatform& sim) { sim.QueueKey(kEsc, 3000 * kMs); },
            "Receive of IN.DAT failed: cancelled from the keyboard during the handshake\n"},
        HandshakeCase{"CarrierLost",
                      {"S1", "OUT.DAT"},
                      [](sim::SimPlatform& sim) {
                        sim.At(3000 * kMs, [&sim] { sim.Line(1).SetCarrier(false); });
                      },
                      "Send of OUT.DAT failed: carrier lost during the handshake\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Sixty tries of about 1.8 s for a receiver: the line says how long the
// handshake went unanswered, a little less than the whole run.
TEST_F(RunSequence, UnansweredHandshakeTellsHowLongItWaited) {
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 1);
  const std::string start = "Receive of IN.DAT failed: no answer to the handshake in ";
  const std::string outcome = Outcome();
  ASSERT_EQ(outcome.substr(0, start.size()), start) << outcome;
  ASSERT_EQ(outcome.substr(outcome.size() - 3), " s\n") << outcome;
  const int seconds = std::stoi(outcome.substr(start.size()));
  EXPECT_GE(seconds, 105);
  EXPECT_LE(seconds * 1000 * kMs, sim.NowMicros() + 500 * kMs);
}

TEST_F(RunSequence, CompletedReceiveEndsWithItsOutcome) {
  ScriptedPeer peer(sim, [&] { sim.Line(1).Deliver(kShortBlock); });
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 0);
  EXPECT_EQ(State().totalBytes, 9);
  EXPECT_EQ(Outcome(), "Received IN.DAT" + Figures() + ": ** LastBlock Processed by RECV!\n");
}

TEST_F(RunSequence, CompletedSendEndsWithItsOutcomeAlsoWithoutLog) {
  WriteFile("OUT.DAT", "123456789");
  ScriptedPeer peer(sim, [] {});
  peer.onEngineByte = [&](std::uint8_t) {
    if (peer.AfterSync().size() == kShortBlock.size()) {
      sim.Line(1).Deliver({kSyn, kSyn, kSyn, kSyn});
    }
  };
  EXPECT_EQ(RunWith({"S1", "OUT.DAT", "/L"}), 0);
  EXPECT_EQ(Outcome(), "Sent OUT.DAT" + Figures() + ": LastBlock Processed!\n");
}

// The reasons of a failed transfer: the engine's log words, also those
// that option L keeps out of the log, or the lost carrier, which no log
// names.
struct TransferCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::uint8_t> fromPeer;
  bool dropCarrier;
  std::string reason;
};

class FailedReceive : public RunSequence, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FailedReceive, SaysWhy) {
  const TransferCase& c = GetParam();
  ScriptedPeer peer(sim, [&] {
    sim.Line(1).Deliver(c.fromPeer);
    if (c.dropCarrier) {
      sim.At(sim.NowMicros() + 50 * kMs, [this] { sim.Line(1).SetCarrier(false); });
    }
  });
  EXPECT_EQ(RunWith(c.arguments), 1);
  EXPECT_EQ(Outcome(), "Receive of IN.DAT failed" + Figures() + c.reason + "\n");
  EXPECT_FALSE(Exists("IN.DAT"));
}

INSTANTIATE_TEST_SUITE_P(Ends, FailedReceive,
                         ::testing::Values(TransferCase{"SenderCancels",
                                                        {"R1", "IN.DAT"},
                                                        {kCan, kCan, kCan, kCan},
                                                        false,
                                                        ": ** Sender sent CAN!"},
                                           TransferCase{"SenderCancelsWithoutLog",
                                                        {"R1", "IN.DAT", "/L"},
                                                        {kCan, kCan, kCan, kCan},
                                                        false,
                                                        ": ** Sender sent CAN!"},
                                           TransferCase{
                                               "CarrierLostInABlock",
                                               {"R1", "IN.DAT"},
                                               {kShortBlock.begin(), kShortBlock.begin() + 9},
                                               true,
                                               ": carrier lost"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunSequence, SendAbortedFromTheKeyboardWithoutLogSaysSo) {
  WriteFile("OUT.DAT", std::string(5000, 'x'));
  ScriptedPeer peer(sim, [this] { sim.QueueKey(kEsc); });
  EXPECT_EQ(RunWith({"S1", "OUT.DAT", "/L"}), 1);
  EXPECT_EQ(Outcome(), "Send of OUT.DAT failed" + Figures() + ": Send Aborted from Keyboard!\n");
  EXPECT_FALSE(Exists("VORBEX.LOG"));
}

// The engine's own notice is the reason, said once.
TEST_F(RunSequence, SilentSenderIsTheReason) {
  ScriptedPeer peer(sim, [&] {
    sim.Line(1).Deliver({kShortBlock.begin(), kShortBlock.begin() + 6});
  });
  EXPECT_EQ(RunWith({"R1", "IN.DAT"}), 1);
  EXPECT_NE(Outcome().find("Receive of IN.DAT failed" + Figures() + ": The sender went silent"),
            std::string::npos)
      << Outcome();
  EXPECT_EQ(platform::EndNoticeText(), "");
}

}  // namespace
}  // namespace vorbex
