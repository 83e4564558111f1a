#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>

#include "display/StatusScreen.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "protocol/Engines.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "run/ExitTrap.h"
#include "run/RunTransfer.h"
#include "serial/Port.h"
#include "testing/EngineTestPeer.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

int g_previousHandlerRuns = 0;
void PreviousHandler() { ++g_previousHandlerRuns; }

class ExitTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_previousHandlerRuns = 0;
    platform::SetExitHandler(&PreviousHandler);
  }

  // What the start phase does at its step 5.
  static void InstallTrap() {
    State().previousExitHandler = platform::CurrentExitHandler();
    platform::SetExitHandler(&ExitTrap);
  }

  // A run that got as far as an open transfer file and the status window.
  static void MidTransfer(char mode, const std::string& name) {
    InstallTrap();
    State().mode = mode;
    State().fileName = name;
    State().filePath = name;
    OpenTransferFile();
    display::DrawStatusScreen();
  }

  static bool StatusAreaBlank() {
    for (int row = 6; row <= 22; ++row) {
      for (int column = 20; column <= 62; ++column) {
        if (platform::ReadScreenCell(column, row).character != ' ') return false;
      }
    }
    return true;
  }

  testing::TestDirectory dir;
  testing::SimulatedRun sim;
};

const std::regex kFaultEntry(
    "\r\n2\\.31 18-MAR-92 \r\n  \\*\\*\\*\\* RunTime Error #101 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

TEST_F(ExitTrapTest, FaultDuringReceiveRecordsItAndRemovesThePartialFile) {
  const auto code = sim.Run([] {
    MidTransfer('R', "INCOMING.DAT");
    ASSERT_TRUE(Exists("INCOMING.DAT"));
    platform::RaiseRunTimeFault(platform::Fault::DiskWrite, "write", "INCOMING.DAT", 28);
  });
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(std::regex_match(ReadFile("VORBEX.ERR"), kFaultEntry)) << ReadFile("VORBEX.ERR");
  EXPECT_FALSE(Exists("INCOMING.DAT"));
  EXPECT_FALSE(State().transferFile.IsOpen());
  EXPECT_TRUE(StatusAreaBlank());
  EXPECT_TRUE(sim.Accesses().empty()) << "a port never brought up is left alone";
  EXPECT_EQ(g_previousHandlerRuns, 1);
}

TEST_F(ExitTrapTest, FaultDuringSendKeepsTheFileBeingSent) {
  WriteFile("OUTGOING.DAT", "payload");
  const auto code = sim.Run([] {
    MidTransfer('S', "OUTGOING.DAT");
    platform::RaiseRunTimeFault(platform::Fault::DiskWrite, "read", "OUTGOING.DAT", 5);
  });
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(std::regex_match(ReadFile("VORBEX.ERR"), kFaultEntry));
  EXPECT_EQ(ReadFile("OUTGOING.DAT"), "payload");
  EXPECT_FALSE(State().transferFile.IsOpen());
  EXPECT_TRUE(StatusAreaBlank());
}

TEST_F(ExitTrapTest, CreateThatFailsIsTheFaultAndDeletesNothing) {
  // Receiving into a name that appeared since the check: the create is the
  // fault, and the file that is there belongs to someone else.
  WriteFile("THEIRS.DAT", "theirs");
  const auto code = sim.Run([] {
    InstallTrap();
    State().mode = 'R';
    State().fileName = "THEIRS.DAT";
    OpenTransferFile();
  });
  EXPECT_EQ(code, 80);
  EXPECT_EQ(ReadFile("THEIRS.DAT"), "theirs");
  EXPECT_NE(ReadFile("VORBEX.ERR").find("  **** RunTime Error #80 at "), std::string::npos);
}

TEST_F(ExitTrapTest, FaultNumberIsCutToFourCharacters) {
  const auto code = sim.Run([] {
    InstallTrap();
    platform::RaiseRunTimeFault(static_cast<platform::Fault>(12345), "test", "", 0);
  });
  EXPECT_EQ(code, 12345);
  EXPECT_NE(ReadFile("VORBEX.ERR").find("  **** RunTime Error #1234 at "), std::string::npos);
}

TEST_F(ExitTrapTest, FaultAfterPortBringUpRestoresThePort) {
  std::size_t accessesBeforeFault = 0;
  const auto code = sim.Run([&] {
    InstallTrap();
    State().mode = 'R';
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    ASSERT_TRUE(State().savedPort.saved);
    accessesBeforeFault = sim.Accesses().size();
    platform::RaiseRunTimeFault(platform::Fault::DiskWrite, "write", "X", 0);
  });
  EXPECT_EQ(code, 101);
  const std::vector<sim::PortAccess>& accesses = sim.Accesses();
  ASSERT_GT(accesses.size(), accessesBeforeFault);
  // The receive vector (IRQ 4 + 8) is given back to the machine's own handler.
  const bool vectorRestored = std::any_of(
      accesses.begin() + static_cast<std::ptrdiff_t>(accessesBeforeFault), accesses.end(),
      [](const sim::PortAccess& a) {
        return a.kind == sim::AccessKind::SetVector && a.address == 0x0C && a.value == 0;
      });
  EXPECT_TRUE(vectorRestored);
}

TEST_F(ExitTrapTest, OrdinaryEndOnlyHandsOver) {
  const auto code = sim.Run([] {
    MidTransfer('R', "KEEP.DAT");
    platform::EndProcess(1);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(g_previousHandlerRuns, 1);
  EXPECT_FALSE(Exists("VORBEX.ERR"));
  EXPECT_TRUE(Exists("KEEP.DAT"));
  EXPECT_TRUE(State().transferFile.IsOpen()) << "nothing is closed on an ordinary end";
  EXPECT_EQ(platform::ReadScreenCell(20, 6).character, 201) << "the window stays drawn";
}

TEST_F(ExitTrapTest, StartPhaseInstallsTheTrapAheadOfTheEarlierHandler) {
  WriteFile("EXISTS.DAT", "x");
  sim.SetArguments({"R1", "EXISTS.DAT"});
  EXPECT_EQ(sim.Run([] { RunTransfer(); }), 1);
  EXPECT_EQ(State().previousExitHandler, &PreviousHandler);
  EXPECT_EQ(g_previousHandlerRuns, 1);
  EXPECT_FALSE(Exists("VORBEX.ERR"));
}

// A run that faults with its port up tells the other side at once with a
// cancel run, before the port is restored. With no frame in flight the run
// lasts about half a second of line time (at least 10 CAN, at most a
// frame's worth), on either side.
struct FaultCancel {
  char mode;
  std::uint32_t charactersPerSecond;
  std::size_t runLength;
};

class ExitTrapCancelTest : public ExitTrapTest,
                           public ::testing::WithParamInterface<FaultCancel> {};

TEST_P(ExitTrapCancelTest, FaultWithThePortUpPutsACancelRunOnTheLine) {
  const FaultCancel& fault = GetParam();
  WriteFile("FILE.DAT", "payload");
  if (fault.mode == 'R') std::remove("FILE.DAT");
  sim.Line(1).SetCharactersPerSecond(fault.charactersPerSecond);
  const auto code = sim.Run([&] {
    MidTransfer(fault.mode, "FILE.DAT");
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    sim.Line(1).ClearSent();
    platform::RaiseRunTimeFault(platform::Fault::SignalBase, "signal", "SIGTERM", 0);
  });
  EXPECT_EQ(code, 128);
  EXPECT_EQ(sim.Line(1).Sent(), std::vector<std::uint8_t>(fault.runLength, 0x18));
}

INSTANTIATE_TEST_SUITE_P(Sides, ExitTrapCancelTest,
                         ::testing::Values(FaultCancel{'S', 11520, 2054},
                                           FaultCancel{'R', 11520, 2054},
                                           FaultCancel{'R', 240, 120}, FaultCancel{'S', 30, 15}),
                         [](const ::testing::TestParamInfo<FaultCancel>& fault) {
                           return std::string(fault.param.mode == 'S' ? "Sender" : "Receiver") +
                                  "Baud" + std::to_string(fault.param.charactersPerSecond * 10);
                         });

// A signal while a block's data go out: the receiver takes a block's length
// of bytes before it hunts again, so the run first covers the rest of the
// frame and then runs on beyond it. On a slow line the whole run stays
// within about a second and a half, so the process ends within about two
// seconds of the signal (the port restore's settling pause included).
struct SignalMidFrame {
  std::uint32_t charactersPerSecond;
  std::size_t runBeyondFrame;
  bool coversTheFrame;
};

class ExitTrapSignalTest : public testing::EngineTest,
                           public ::testing::WithParamInterface<SignalMidFrame> {};

TEST_P(ExitTrapSignalTest, SignalDuringTheDataBoundsTheCancelRun) {
  const SignalMidFrame& speed = GetParam();
  Line().SetCharactersPerSecond(speed.charactersPerSecond);
  const testing::Bytes content = testing::PlainContent(3000);
  PrepareSending(content);
  State().previousExitHandler = platform::CurrentExitHandler();
  platform::SetExitHandler(&ExitTrap);
  testing::ReceiverPeer peer(Sim(), Line());
  std::size_t sentBefore = 0;
  std::uint64_t signalMicros = 0;
  // Raised where the host raises it: in the data step's wait for the
  // transmitter.
  peer.interrupt = [&](std::size_t, std::size_t dataBytes) {
    if (dataBytes == 100 && signalMicros == 0) {
      sentBefore = Sent().size();
      signalMicros = Sim().NowMicros();
      platform::NoteSignal(SIGTERM);
      platform::CheckPendingSignal();
    }
    return testing::Bytes{};
  };
  const std::optional<int> code = Sim().Run(&protocol::SendFile);

  EXPECT_EQ(code, 128 + SIGTERM);
  ASSERT_NE(signalMicros, 0u);
  const testing::Bytes run(Sent().begin() + static_cast<std::ptrdiff_t>(sentBefore), Sent().end());
  EXPECT_EQ(run, testing::Repeat(0x18, run.size()));
  const std::uint64_t characterMicros = 1'000'000u / speed.charactersPerSecond;
  EXPECT_LE(run.size() * characterMicros, 1'510'000u);
  EXPECT_LE(Sim().NowMicros() - signalMicros, 2'050'000u);
  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(peer.frames[0].complete, speed.coversTheFrame);
  if (speed.coversTheFrame) {
    const testing::Bytes& data = peer.frames[0].data;
    const std::size_t dataSent = sentBefore - 6;
    EXPECT_EQ(testing::Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dataSent)),
              testing::Slice(content, 0, dataSent));
    EXPECT_EQ(run.size(), kBlockSize - dataSent + speed.runBeyondFrame);
    EXPECT_EQ(peer.outside, testing::Repeat(0x18, speed.runBeyondFrame));
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, ExitTrapSignalTest,
                         ::testing::Values(SignalMidFrame{11520, 2054, true},
                                           SignalMidFrame{120, 60, false},
                                           SignalMidFrame{60, 30, false}),
                         [](const ::testing::TestParamInfo<SignalMidFrame>& signal) {
                           return "Baud" + std::to_string(signal.param.charactersPerSecond * 10);
                         });

// When the error log cannot be written either, its fault ends the process
// at once; the partial file, the window and the port are put back before.
TEST_F(ExitTrapTest, ErrorLogThatCannotBeWrittenStillLeavesNoPartialFile) {
  ASSERT_EQ(::symlink("/dev/full", "VORBEX.ERR"), 0);
  const auto code = sim.Run([] {
    MidTransfer('R', "INCOMING.DAT");
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    platform::RaiseRunTimeFault(platform::Fault::DiskWrite, "write", "INCOMING.DAT", 28);
  });
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(Exists("INCOMING.DAT"));
  EXPECT_TRUE(StatusAreaBlank());
  const std::vector<sim::PortAccess>& accesses = sim.Accesses();
  EXPECT_TRUE(std::any_of(accesses.begin(), accesses.end(), [](const sim::PortAccess& a) {
    return a.kind == sim::AccessKind::SetVector && a.address == 0x0C && a.value == 0;
  })) << "the receive vector is given back";
}

// A receive whose file is complete and on the disk stays a success: a fault
// after that keeps the file, sends no cancel run and ends with exit code 0.
TEST_F(ExitTrapTest, FaultAfterACompletedReceiveKeepsTheFileAndSucceeds) {
  const auto code = sim.Run([&] {
    MidTransfer('R', "DONE.DAT");
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    sim.Line(1).ClearSent();
    State().outcome = TransferOutcome::Kept;
    State().createdTransferFile = false;
    platform::RaiseRunTimeFault(platform::Fault::ConsoleWrite, "console write", "standard output",
                                32);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Exists("DONE.DAT"));
  EXPECT_TRUE(sim.Line(1).Sent().empty());
}

// A fault or signal between the last acknowledgement and the final flush
// (here: the logs on a full disk): the sender was told the file arrived, so
// it is flushed and kept, and the run succeeds although its fault entry
// cannot be written.
TEST_F(ExitTrapTest, FaultAfterTheWholeFileArrivedKeepsIt) {
  ASSERT_EQ(::symlink("/dev/full", "VORBEX.ERR"), 0);
  const auto code = sim.Run([&] {
    MidTransfer('R', "WHOLE.DAT");
    const std::uint8_t data[] = {'o', 'k'};
    platform::WriteChecked(State().transferFile, data, sizeof data);
    State().outcome = TransferOutcome::Delivered;
    platform::RaiseRunTimeFault(platform::Fault::DiskWrite, "log write", "VORBEX.LOG", 28);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile("WHOLE.DAT"), "ok");
  // The output says both: the file arrived, and which fault came after.
  EXPECT_EQ(platform::OutcomeLineText().rfind("Received WHOLE.DAT (", 0), 0u)
      << platform::OutcomeLineText();
  EXPECT_EQ(platform::FaultReportText().rfind("Runtime error 101 at ", 0), 0u)
      << platform::FaultReportText();
}

}  // namespace
}  // namespace vorbex
