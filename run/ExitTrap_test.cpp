#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "display/StatusScreen.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "run/RunTransfer.h"
#include "serial/Port.h"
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
        return a.kind == sim::PortAccess::Kind::SetVector && a.address == 0x0C && a.value == 0;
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
// cancel run, before the port is restored: a sender's run outlasts a block
// that a receiver may still be taking as data.
class ExitTrapCancelTest : public ExitTrapTest, public ::testing::WithParamInterface<char> {};

TEST_P(ExitTrapCancelTest, FaultWithThePortUpPutsACancelRunOnTheLine) {
  const char mode = GetParam();
  WriteFile("FILE.DAT", "payload");
  if (mode == 'R') std::remove("FILE.DAT");
  const auto code = sim.Run([&] {
    MidTransfer(mode, "FILE.DAT");
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    sim.Line(1).ClearSent();
    platform::RaiseRunTimeFault(platform::Fault::SignalBase, "signal", "SIGTERM", 0);
  });
  EXPECT_EQ(code, 128);
  const std::size_t runLength = mode == 'S' ? 2048 + 128 : 128;
  EXPECT_EQ(sim.Line(1).Sent(), std::vector<std::uint8_t>(runLength, 0x18));
}

INSTANTIATE_TEST_SUITE_P(Sides, ExitTrapCancelTest, ::testing::Values('S', 'R'));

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
    return a.kind == sim::PortAccess::Kind::SetVector && a.address == 0x0C && a.value == 0;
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
    State().receiveCompleted = true;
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
    State().lastBlock = true;
    platform::RaiseRunTimeFault(platform::Fault::DiskWrite, "log write", "VORBEX.LOG", 28);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile("WHOLE.DAT"), "ok");
}

}  // namespace
}  // namespace vorbex
