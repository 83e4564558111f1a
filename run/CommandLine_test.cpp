// The start phase of a run: the usage text, the argument rules and the
// check of the transfer file, driven through RunTransfer as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "record/TransferState.h"
#include "run/CommandLine.h"
#include "run/RunTransfer.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// The whole transcript is compared with this text by ==, so every blank and line end counts. The
// argument table also uses it to tell a refused mode or port from the two file endings.
constexpr const char* kUsage =
    "\n"
    "  VORBEX 2.31 18-MAR-92 \n"
    "\n"
    " VORBEX needs this input:\n"
    "\n"
    " VORBEX S4 [Drv][Dir]<filename.typ> {/D}  (send via COM4 DirectVideo)\n"
    " VORBEX R3 [Drv][Dir]<filename.typ> {/F}  (recv via COM3 BIOS Vid & FIFO)\n"
    " VORBEX S1 [Drv][Dir]<filename.typ>       (send via COM1 BIOS Vid)\n"
    " VORBEX S2 [Drv][Dir]<filename.typ> {/L}  (send via COM2 BIOS Vid & Disable Log)\n"
    "\n"
    " Items in {} are optional and enabled!\n";

// Members are built in the order declared and destroyed in reverse, so the test directory is there
// before the simulated run starts and outlives it.
class StartPhase : public ::testing::Test {
 protected:
  // Runs on the fixture's own sim, so a test can read the clock before the call and compare it
  // afterwards. Tests that loop over cases build a fresh run for each case instead.
  std::optional<int> RunWith(std::vector<std::string> arguments) {
    sim.SetArguments(std::move(arguments));
    return sim.Run([] { RunTransfer(); });
  }

  testing::TestDirectory dir;
  testing::SimulatedRun sim;
};

TEST_F(StartPhase, TooFewArgumentsShowTheUsageTextAndTouchNothing) {
  // S1 on its own is a valid mode and port, so in the second case only the missing file name can
  // bring up the usage text.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"S1"}}) {
    testing::SimulatedRun fresh;
    fresh.SetArguments(arguments);
    EXPECT_EQ(fresh.Run([] { RunTransfer(); }), 1);
    EXPECT_EQ(fresh.Transcript(), kUsage);
    EXPECT_TRUE(fresh.Accesses().empty());
    EXPECT_FALSE(Exists("VORBEX.LOG"));
    EXPECT_FALSE(Exists("VORBEX.ERR"));
  }
}

// How a start phase ends: with the usage text (bad mode or port), with the
// not-found line (sending a missing file) or with the exists line
// (receiving into an existing file). All three exit with 1.
enum class End { Usage, NotFound, Exists };

// The mode and port digit are checked for every row, the three switches only for rows that get
// past the argument rules.
struct ArgumentCase {
  std::vector<std::string> arguments;
  End end;
  char mode;
  char portDigit;
  bool directVideo, fifo, log;
};

std::string Describe(const ArgumentCase& c) {
  std::string text;
  for (const std::string& a : c.arguments) text += "'" + a + "' ";
  return text;
}

TEST_F(StartPhase, ArgumentTable) {
  // Only the first 40 characters of the switch argument count. After forty dashes the letters D, F
  // and L stand at places 41 to 43 and change nothing; after 39 dashes the L is the 40th character
  // and still turns the log off.
  const std::string forty(40, '-');
  // The first argument is read by place: character one, in upper case, is the mode and character
  // two the port, so S12 means S1 and a lone S leaves the digit '\0'. Switch letters count
  // wherever they stand in the third argument, which is why FIELD sets all three. A fourth
  // argument makes the switches go unread, as the row with "extra" shows.
  const std::vector<ArgumentCase> cases = {
      {{"S1", "MISSING.TXT"}, End::NotFound, 'S', '1', false, false, true},
      {{"s1", "MISSING.TXT"}, End::NotFound, 'S', '1', false, false, true},
      {{"S12", "MISSING.TXT"}, End::NotFound, 'S', '1', false, false, true},
      {{"r4", "EXISTS.TXT"}, End::Exists, 'R', '4', false, false, true},
      {{"X1", "EXISTS.TXT"}, End::Usage, 'X', '1', false, false, true},
      {{"S5", "EXISTS.TXT"}, End::Usage, 'S', '5', false, false, true},
      {{"S0", "EXISTS.TXT"}, End::Usage, 'S', '0', false, false, true},
      {{"SA", "EXISTS.TXT"}, End::Usage, 'S', 'A', false, false, true},
      {{"S", "EXISTS.TXT"}, End::Usage, 'S', '\0', false, false, true},
      {{"1S", "EXISTS.TXT"}, End::Usage, '1', 'S', false, false, true},
      {{"R2", "EXISTS.TXT", "/dfl"}, End::Exists, 'R', '2', true, true, false},
      {{"R2", "EXISTS.TXT", "/f/l"}, End::Exists, 'R', '2', false, true, false},
      {{"R2", "EXISTS.TXT", "FIELD"}, End::Exists, 'R', '2', true, true, false},
      {{"R2", "EXISTS.TXT", "/dfl", "extra"}, End::Exists, 'R', '2', false, false, true},
      {{"R2", "EXISTS.TXT", "/Q"}, End::Exists, 'R', '2', false, false, true},
      {{"R2", "EXISTS.TXT", forty + "DFL"}, End::Exists, 'R', '2', false, false, true},
      {{"R2", "EXISTS.TXT", forty.substr(1) + "L"}, End::Exists, 'R', '2', false, false, false},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    testing::SimulatedRun fresh;
    // The file is there for the rows with a bad mode or port too, so their usage text cannot come
    // from a missing file. It also stops each accepted R row at the file check, before the port is
    // used.
    WriteFile("EXISTS.TXT", "x");
    fresh.SetArguments(c.arguments);
    EXPECT_EQ(fresh.Run([] { RunTransfer(); }), 1);

    const std::string transcript = fresh.Transcript();
    // Each line compares two truth values, so a row fails when its own message is absent and also
    // when one belonging to another ending appears.
    EXPECT_EQ(transcript == kUsage, c.end == End::Usage);
    EXPECT_EQ(transcript.find(" NOT found!") != std::string::npos, c.end == End::NotFound);
    EXPECT_EQ(transcript.find(" already exists!") != std::string::npos, c.end == End::Exists);
    // These hold for refused rows as well: X1 leaves 'X' and '1' behind, because the characters
    // are stored whether or not they pass the rules.
    EXPECT_EQ(State().mode, c.mode);
    EXPECT_EQ(State().portDigit, c.portDigit);
    if (c.end != End::Usage) {
      EXPECT_EQ(platform::DirectVideo(), c.directVideo);
      EXPECT_EQ(State().fifoEnabled, c.fifo);
      EXPECT_EQ(State().logEnabled, c.log);
    }
    EXPECT_TRUE(fresh.Accesses().empty()) << "the port must stay untouched";
    EXPECT_EQ(ReadFile("EXISTS.TXT"), "x");
  }
}

TEST_F(StartPhase, SendingAMissingFileShowsTheNotFoundLineWithoutAPause) {
  const std::uint64_t before = sim.NowMicros();
  EXPECT_EQ(RunWith({"S1", "NOFILE.DAT"}), 1);
  EXPECT_EQ(sim.Transcript(), "\n  NOFILE.DAT NOT found!\n");
  // The clock is the simulated one, so equality proves that no pause was asked for; only the
  // refusal of a receive waits.
  EXPECT_EQ(sim.NowMicros(), before);
  EXPECT_FALSE(Exists("VORBEX.ERR"));
}

TEST_F(StartPhase, ReceivingIntoAnExistingNameWaitsTwoSecondsAndLeavesItAlone) {
  WriteFile("HERE.DAT", "precious");
  const std::uint64_t before = sim.NowMicros();
  EXPECT_EQ(RunWith({"R1", "HERE.DAT"}), 1);
  EXPECT_EQ(sim.Transcript(), "HERE.DAT already exists!\n");
  // Exact equality works because simulated time moves by the pause alone: 2,000,000 microseconds
  // are the two seconds.
  EXPECT_EQ(sim.NowMicros() - before, 2000000u);
  EXPECT_EQ(ReadFile("HERE.DAT"), "precious");
  EXPECT_TRUE(sim.Accesses().empty());
}

TEST_F(StartPhase, AnythingOfTheNameCountsAsExistingWhateverItsRights) {
  WriteFile("LOCKED.DAT", "secret");
  // Without any rights an ordinary user cannot open the file, so a check that tried to open it
  // would wrongly take the name as free.
  chmod("LOCKED.DAT", 0);
  std::filesystem::create_directory("ADIR");
  // The link's target does not exist. A check that followed links would find nothing, so the link
  // itself has to count as the existing name.
  std::filesystem::create_symlink("NOWHERE.DAT", "DANGLING.DAT");
  for (const char* name : {"LOCKED.DAT", "ADIR", "DANGLING.DAT"}) {
    SCOPED_TRACE(name);
    testing::SimulatedRun fresh;
    fresh.SetArguments({"R1", name});
    EXPECT_EQ(fresh.Run([] { RunTransfer(); }), 1);
    EXPECT_EQ(fresh.Transcript(), std::string(name) + " already exists!\n");
  }
  // The rights must come back before the content can be read for the comparison.
  chmod("LOCKED.DAT", 0600);
  EXPECT_EQ(ReadFile("LOCKED.DAT"), "secret");
}

TEST_F(StartPhase, MonochromeModeGivesWhiteOnBlack) {
  // Receiving into an existing file ends the run in the start phase, yet the colours are already
  // set by then, so no transfer is needed to see them.
  WriteFile("EXISTS.TXT", "x");
  for (std::uint8_t mode : {std::uint8_t{7}, std::uint8_t{3}, std::uint8_t{2}}) {
    SCOPED_TRACE(int{mode});
    testing::SimulatedRun fresh;
    fresh.SetVideoMode(mode);
    fresh.SetArguments({"R1", "EXISTS.TXT"});
    fresh.Run([] { RunTransfer(); });
    const WindowColours& colours = State().colours;
    // Only mode 7 counts as monochrome; mode 2 gets the same colours as mode 3.
    const bool mono = mode == 7;
    EXPECT_EQ(colours.frameForeground, mono ? 15 : 14);
    EXPECT_EQ(colours.frameBackground, mono ? 0 : 4);
    EXPECT_EQ(colours.windowForeground, mono ? 15 : 0);
    EXPECT_EQ(colours.windowBackground, mono ? 0 : 3);
  }
}

// The check on its own, as the start phase calls it after reading the
// arguments.
class FileCheck : public StartPhase {
 protected:
  // Fills in the three fields that the argument step would have set, then calls the check outside
  // sim.Run, so a refusal comes back as false and not as an exit code.
  bool Check(char mode, const std::string& path) {
    State().mode = mode;
    State().fileName = path;
    State().filePath = path;
    return CheckTransferFile();
  }
};

TEST_F(FileCheck, SizeAndExactMultipleOfTheFileToSend) {
  struct SizeCase {
    std::size_t size;
    bool exactMultiple;
  };
  // The sizes lie around multiples of 2048: 2047 is one byte short and 4097 is 2 * 2048 + 1, so
  // both leave a remainder. An empty file leaves none and therefore counts as an exact multiple.
  for (const SizeCase& c : {SizeCase{0, true}, SizeCase{2047, false}, SizeCase{2048, true},
                            SizeCase{4096, true}, SizeCase{4097, false}}) {
    SCOPED_TRACE(c.size);
    testing::SimulatedRun fresh;
    WriteFile("DATA.BIN", std::string(c.size, 'a'));
    EXPECT_TRUE(Check('S', "DATA.BIN"));
    EXPECT_EQ(State().fileSize, static_cast<std::int32_t>(c.size));
    EXPECT_EQ(State().exactMultiple, c.exactMultiple);
  }
}

TEST_F(FileCheck, AReadOnlyFileIsSentNormally) {
  WriteFile("RO.BIN", "abc");
  chmod("RO.BIN", 0444);
  EXPECT_TRUE(Check('S', "RO.BIN"));
  EXPECT_EQ(State().fileSize, 3);
  EXPECT_EQ(sim.Transcript(), "");
}

TEST_F(FileCheck, ALongNameIsUsedWholeButShownCutToForty) {
  const std::string name(45, 'L');
  WriteFile(name, "12345");
  // No file with the 40-character name exists yet, so success here shows that all 45 characters
  // were used to find the file.
  EXPECT_TRUE(Check('S', name));
  EXPECT_EQ(State().fileSize, 5);

  testing::SimulatedRun fresh;
  // Differs from the first name only in its 45th character, so both are cut to the same 40. The
  // file written next has exactly that cut name, and a check that looked for the shortened name
  // would find it and return true.
  const std::string missing = name.substr(0, 44) + "M";
  WriteFile(name.substr(0, 40), "a file of the cut name must not be taken for it");
  EXPECT_FALSE(Check('S', missing));
  EXPECT_EQ(fresh.Transcript(), "\n  " + name.substr(0, 40) + " NOT found!\n");
}

TEST_F(FileCheck, ReceivingIntoAnExistingNameIsRefusedAsAMissingSendIs) {
  WriteFile("HERE.DAT", "precious");
  const std::uint64_t before = sim.NowMicros();
  EXPECT_FALSE(Check('R', "HERE.DAT"));
  EXPECT_EQ(sim.Transcript(), "HERE.DAT already exists!\n");
  EXPECT_EQ(sim.NowMicros() - before, 2000000u) << "the pause stays the check's own";
  EXPECT_EQ(ReadFile("HERE.DAT"), "precious");
}

TEST_F(FileCheck, ReceivingIntoAFreeNameGoesOn) {
  EXPECT_TRUE(Check('R', "NEW.DAT"));
  EXPECT_FALSE(Exists("NEW.DAT")) << "the check creates nothing";
  // A receive has nothing to measure at this point, so the size stays 0.
  EXPECT_EQ(State().fileSize, 0);
  EXPECT_EQ(sim.Transcript(), "");
}

// Only a regular file can be sent: a pipe, a device or a file whose size
// does not tell its contents is refused before the port is touched, and a
// named pipe with no writer does not make the check wait.
TEST_F(StartPhase, SendingWhatIsNotARegularFileIsRefused) {
  ASSERT_EQ(::mkfifo("PIPE", 0600), 0);
  std::vector<std::string> names = {"PIPE", "/dev/null"};
  // Such a file reports a size of 0 although reading it yields text, so its size cannot be relied
  // on for a transfer. The case is left out on hosts that have no such path.
  if (Exists("/proc/cpuinfo")) names.push_back("/proc/cpuinfo");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    testing::SimulatedRun fresh;
    fresh.SetArguments({"S1", name});
    EXPECT_EQ(fresh.Run([] { RunTransfer(); }), 1);
    EXPECT_EQ(fresh.Transcript(), "\n  " + name + " is not a regular file!\n");
    EXPECT_TRUE(fresh.Accesses().empty()) << "the port must stay untouched";
  }
}

}  // namespace
}  // namespace vorbex
