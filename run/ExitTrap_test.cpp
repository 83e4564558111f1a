#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "display/StatusScreen.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/sim/SimPlatform.h"
#include "run/RunTransfer.h"
#include "run/TestDirectory.h"
#include "run/TransferFile.h"
#include "run/TransferState.h"
#include "serial/Port.h"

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
  sim::SimPlatform sim;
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

TEST_F(ExitTrapTest, FaultBeforeTheFileWasOpenedDeletesNothing) {
  // Receiving into a name whose create failed: the file that is there
  // belongs to someone else and must survive the fault.
  WriteFile("THEIRS.DAT", "theirs");
  const auto code = sim.Run([] {
    InstallTrap();
    State().mode = 'R';
    State().fileName = "THEIRS.DAT";
    OpenTransferFile();
    platform::RaiseRunTimeFault(platform::Fault::FileNotOpen, "write", "THEIRS.DAT", 0);
  });
  EXPECT_EQ(code, 103);
  EXPECT_EQ(ReadFile("THEIRS.DAT"), "theirs");
  EXPECT_NE(ReadFile("VORBEX.ERR").find("  **** RunTime Error #103 at "), std::string::npos);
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
  const bool vectorRestored =
      std::any_of(accesses.begin() + static_cast<std::ptrdiff_t>(accessesBeforeFault),
                  accesses.end(), [](const sim::PortAccess& a) {
                    return a.kind == sim::PortAccess::Kind::SetVector && a.address == 0x0C &&
                           a.value == 0;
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

}  // namespace
}  // namespace vorbex
