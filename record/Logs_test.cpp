/*
 * Runs the log calls in a test directory and compares the files they leave byte for byte. Tests
 * set the State() fields they need, append, and match the result against text mostly built by
 * TransferEntry and ErrorEntry. Those helpers spell out version, stamp and line ends as literals,
 * so a change of layout shows here.
 */
#include "record/Logs.h"

#include <gtest/gtest.h>

#include <string>

#include "record/TransferState.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// The simulated clock starts at 18 March 1992, 14:05.
constexpr const char* kStamp = "Mar 18,1992 02:05 PM";

// Members are destroyed in reverse order, so the simulated run ends before its directory object
// does.
class Logs : public ::testing::Test {
 protected:
  testing::TestDirectory dir;
  testing::SimulatedRun sim;
};

std::string TransferEntry(const std::string& message, const std::string& name,
                          const std::string& bytes, const std::string& cps) {
  return "\r\nVersion: 2.31 18-MAR-92 \r\n" + std::string(kStamp) + " " + message + "\r\n" + name +
         " BYTES= " + bytes + "  CPSAve = " + cps + "\r\n";
}

std::string ErrorEntry(const std::string& message) {
  return "\r\n2.31 18-MAR-92 \r\n" + std::string(kStamp) + "\r\n" + message + "\r\n";
}

TEST_F(Logs, TransferEntriesAreAppendedByteForByte) {
  State().fileName = "C:\\UP\\REPORT.ZIP";
  State().totalBytes = 51200;
  State().averageCps = 1642;
  AppendTransferLog("LastBlock Processed!");
  // Only the figures are reset; the file name stays in the record and appears in the second entry
  // too.
  State().totalBytes = 0;
  State().averageCps = 0;
  AppendTransferLog(" ** Rcvr sent a CAN!");

  EXPECT_EQ(ReadFile("VORBEX.LOG"),
            TransferEntry("LastBlock Processed!", "C:\\UP\\REPORT.ZIP", "51200", "1642") +
                TransferEntry(" ** Rcvr sent a CAN!", "C:\\UP\\REPORT.ZIP", "0", "0"));
  EXPECT_FALSE(Exists("VORBEX.ERR"));
}

TEST_F(Logs, FiguresAreWrittenAsTheyAre) {
  State().fileName = "A.BIN";
  State().totalBytes = -5;
  // Above 65535: held in 16 bits it would come out as 26624.
  State().averageCps = 92160;  // a 921600-baud line
  AppendTransferLog("x");
  EXPECT_EQ(ReadFile("VORBEX.LOG"), TransferEntry("x", "A.BIN", "-5", "92160"));
}

TEST_F(Logs, ErrorEntriesHaveNoVersionPrefixAndATimestampLineOfTheirOwn) {
  AppendErrorLog("Port Initialization Failed!");
  AppendErrorLog(" *** Recv Timeout! No Good Headers?");
  EXPECT_EQ(ReadFile("VORBEX.ERR"), ErrorEntry("Port Initialization Failed!") +
                                        ErrorEntry(" *** Recv Timeout! No Good Headers?"));
  EXPECT_FALSE(Exists("VORBEX.LOG"));
}

TEST_F(Logs, MessagesAreCutToFortyCharacters) {
  const std::string fifty = "0123456789abcdefghijKLMNOPQRSTUVWXYZ!@#$%^&*()_+-=";
  ASSERT_EQ(fifty.size(), 50u);
  // The kept part ends with '$', the fortieth character.
  const std::string forty = fifty.substr(0, 40);
  State().fileName = "F";
  AppendTransferLog(fifty);
  AppendErrorLog(fifty);
  EXPECT_EQ(ReadFile("VORBEX.LOG"), TransferEntry(forty, "F", "0", "0"));
  EXPECT_EQ(ReadFile("VORBEX.ERR"), ErrorEntry(forty));
}

TEST_F(Logs, LongFileNameIsLoggedAsItsFirstFortyCharacters) {
  const std::string name(45, 'n');
  State().fileName = name;
  // The whole name is recorded as well, which shows that the entry takes fileName and not
  // filePath.
  State().filePath = name;
  AppendTransferLog("m");
  EXPECT_EQ(ReadFile("VORBEX.LOG"), TransferEntry("m", name.substr(0, 40), "0", "0"));
}

TEST_F(Logs, OptionLLeavesTheTransferLogUntouchedButNotTheErrorLog) {
  State().logEnabled = false;
  AppendTransferLog("LastBlock Processed!");
  EXPECT_FALSE(Exists("VORBEX.LOG"));

  // The trailing Ctrl-Z would be lost to an append, so its survival shows that the file was not
  // rewritten.
  WriteFile("VORBEX.LOG", "kept\x1A");
  AppendTransferLog("LastBlock Processed!");
  EXPECT_EQ(ReadFile("VORBEX.LOG"), "kept\x1A");

  AppendErrorLog("still written");
  EXPECT_EQ(ReadFile("VORBEX.ERR"), ErrorEntry("still written"));
}

TEST_F(Logs, EntryFollowsTheFirstCtrlZAmongTheLastBytes) {
  // The entry replaces everything from the first Ctrl-Z on, here nine bytes. The second escape
  // ends before the 'g' because that is no hex digit; a letter from a to f there would become part
  // of it.
  WriteFile("VORBEX.ERR", "old entry\r\n\x1A\x1Agarbage");
  AppendErrorLog("next");
  EXPECT_EQ(ReadFile("VORBEX.ERR"), "old entry\r\n" + ErrorEntry("next"));
}

TEST_F(Logs, FaultEntryHasNoTimestamp) {
  AppendFaultEntry("  **** RunTime Error #103 at 0000:2DC7.");
  EXPECT_EQ(ReadFile("VORBEX.ERR"),
            "\r\n2.31 18-MAR-92 \r\n  **** RunTime Error #103 at 0000:2DC7.\r\n");
}

}  // namespace
}  // namespace vorbex
