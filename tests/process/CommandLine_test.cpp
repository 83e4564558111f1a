// The program as a user meets it: usage text, argument errors, file
// checks, a port without carrier, a signal and the diagnostic report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

const char* const kUsage =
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

struct Result {
  std::optional<int> code;
  std::string output;
};

Result RunVorbex(const fs::path& cwd, std::vector<std::string> args,
                 const std::string& device = "/nonexistent/tty",
                 const char* binary = VORBEX_BINARY) {
  ChildOptions options = VorbexRun(cwd, device, std::move(args));
  options.argv[0] = binary;
  Child child(options);
  Result result;
  result.code = child.Wait(seconds(30));
  result.output = ReadFile(cwd / "console.out");
  return result;
}

TEST(Usage, ShownExactlyWithExitOneForMissingOrInvalidArguments) {
  TestDirectory dir;
  for (auto args :
       std::vector<std::vector<std::string>>{{}, {"S1"}, {"X1", "f"}, {"S5", "f"}, {"S", "f"}}) {
    Result result = RunVorbex(dir.Path(), args);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.output, kUsage);
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "VORBEX.ERR"));
}

TEST(Usage, HelpAndVersionAnswerWithExitZero) {
  TestDirectory dir;
  Result help = RunVorbex(dir.Path(), {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.output, kUsage);
  Result version = RunVorbex(dir.Path(), {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.output.starts_with("VORBEX 2.31")) << version.output;
  EXPECT_EQ(version.output.find('\n'), version.output.size() - 1) << "one line";
  // Only the exact words on their own count: the rest stays an invalid
  // first argument.
  for (auto args : std::vector<std::vector<std::string>>{{"--hel"}, {"--help", "F.BIN"}}) {
    Result other = RunVorbex(dir.Path(), args);
    EXPECT_EQ(other.code, 1);
    EXPECT_EQ(other.output, kUsage);
  }
}

TEST(FileChecks, MissingFileToSendGivesNotFoundAndExitOne) {
  TestDirectory dir;
  Result result = RunVorbex(dir.Path(), {"s1", "NOSUCH.DAT"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("  NOSUCH.DAT NOT found!"), std::string::npos) << result.output;
}

TEST(FileChecks, ExistingFileToReceiveIsLeftUnchanged) {
  TestDirectory dir;
  WriteFile(dir.Path() / "KEEP.DAT", {1, 2, 3});
  chmod((dir.Path() / "KEEP.DAT").c_str(), 0444);
  Result result = RunVorbex(dir.Path(), {"R1", "KEEP.DAT"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("KEEP.DAT already exists!"), std::string::npos) << result.output;
  EXPECT_EQ(ReadBytes(dir.Path() / "KEEP.DAT"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Port, NoCarrierFailsWithMessagesAndErrorLog) {
  TestDirectory dir;
  WriteFile(dir.Path() / "SEND.DAT", {42});
  Result result = RunVorbex(dir.Path(), {"S1", "SEND.DAT"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("Carrier NOT Detected!"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("    COM1: Initialization Failed!"), std::string::npos)
      << result.output;
  std::string errors = ReadFile(dir.Path() / "VORBEX.ERR");
  EXPECT_NE(errors.find("\r\nPort Initialization Failed!\r\n"), std::string::npos) << errors;
}

// COM4 without its variable is the machine's fourth serial port, and the
// run says so; a port named by its variable is not announced.
TEST(Port, DefaultDeviceIsNamedOnStandardError) {
  TestDirectory dir;
  WriteFile(dir.Path() / "SEND.DAT", {42});
  ChildOptions options = VorbexRun(dir.Path(), "/nonexistent/tty", {"S4", "SEND.DAT"});
  options.env["VORBEX_COM4"] = "";
  Child child(options);
  child.Wait(seconds(150));
  const std::string output = ReadFile(dir.Path() / "console.out");
  EXPECT_NE(output.find("COM4 is /dev/ttyS3 (set VORBEX_COM4 for another device)\n"),
            std::string::npos)
      << output;

  Result named = RunVorbex(dir.Path(), {"S1", "SEND.DAT"});
  EXPECT_EQ(named.output.find(" is /dev/"), std::string::npos) << named.output;
}

// An error log planted as a link to another owner's file is not written
// through; the run ends as it would and says why the entry is missing.
TEST(Port, ErrorLogLinkedToAnotherOwnersFileIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  TestDirectory dir;
  WriteFile(dir.Path() / "SEND.DAT", {42});
  WriteFile(dir.Path() / "theirs", {'t'});
  ASSERT_EQ(::chown((dir.Path() / "theirs").c_str(), 65534, 65534), 0);
  fs::create_symlink(dir.Path() / "theirs", dir.Path() / "VORBEX.ERR");
  Result result = RunVorbex(dir.Path(), {"S1", "SEND.DAT"});
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.output.find("Carrier NOT Detected!"), std::string::npos) << result.output;
  EXPECT_NE(
      result.output.find("VORBEX.ERR is a symbolic link to a file of another owner: not written\n"),
      std::string::npos)
      << result.output;
  EXPECT_EQ(ReadFile(dir.Path() / "theirs"), "t");
}

TEST(Faults, SignalEndsTheRunThroughTheFaultPath) {
  TestDirectory dir;
  TestDirectory cableDir;
  NullModem cable(cableDir.Path(), {"--baud", "115200"});
  // A receiver with no sender waits in the synchronisation; the signal
  // comes once it shows it does.
  Child receiver(VorbexRun(dir.Path(), cable.EndA(), {"R1", "IN.DAT"}));
  ASSERT_TRUE(PollUntil(
      [&] {
        return ReadFile(dir.Path() / "console.out").find("Syncronizing!") != std::string::npos;
      },
      seconds(20)));
  receiver.Signal(SIGTERM);
  auto code = receiver.Wait(seconds(20));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 128 + SIGTERM);
  std::string errors = ReadFile(dir.Path() / "VORBEX.ERR");
  EXPECT_NE(errors.find("  **** RunTime Error #143 at "), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir.Path() / "IN.DAT")) << "the file created for receiving must go";
}

// Both builds name the failing operation and the file on the fault
// report's second line; the diagnostic build adds the error number.
TEST(Faults, BothBuildsNameTheFailingOperation) {
  TestDirectory dir;
  WriteFile(dir.Path() / "SEND.DAT", {42});
  fs::create_directory(dir.Path() / "VORBEX.ERR");  // the error log cannot be written
  Result brief = RunVorbex(dir.Path(), {"S1", "SEND.DAT"});
  Result diagnostic =
      RunVorbex(dir.Path(), {"S1", "SEND.DAT"}, "/nonexistent/tty", VORBEX_DIAG_BINARY);
  ASSERT_TRUE(brief.code.has_value());
  EXPECT_GT(*brief.code, 1);
  EXPECT_EQ(diagnostic.code, brief.code);
  EXPECT_NE(brief.output.find("'VORBEX.ERR'"), std::string::npos) << brief.output;
  EXPECT_EQ(brief.output.find("errno"), std::string::npos) << brief.output;
  EXPECT_NE(diagnostic.output.find("'VORBEX.ERR'"), std::string::npos) << diagnostic.output;
  EXPECT_NE(diagnostic.output.find(", errno "), std::string::npos) << diagnostic.output;
}

}  // namespace
}  // namespace vorbex::testing
