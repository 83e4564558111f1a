// Ports that belong to someone else, as real processes. UUCP lock files on
// a pseudo-terminal port: a live lock of another program keeps VORBEX off
// the port, a stale one is taken over, and VORBEX's own lock is gone after
// the run, also after a signal. The locks are in the system's lock
// directory, where other programs look for them; skipped where it cannot be
// written. And the kernel's console, which is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kLockDirectory = "/var/lock";

// The lock file of the pseudo-terminal behind a cable end: LCK..pts_N.
fs::path LockFileOf(const std::string& end) {
  std::string name = fs::canonical(end).string().substr(std::string("/dev/").size());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return fs::path(kLockDirectory) / ("LCK.." + name);
}

// A lock file's text in the HDB form: the PID right-aligned in ten
// characters and a newline.
std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process that has ended and been reaped: its PID names nobody.
pid_t EndedProcess() {
  ChildOptions options;
  options.argv = {"/bin/true"};
  Child child(options);
  child.Wait(seconds(10));
  return child.Pid();
}

class PortLock : public ::testing::Test {
 protected:
  PortLock() : cable_(dir_.Path(), {"--baud", "115200"}) {}
  void SetUp() override {
    if (::access(kLockDirectory, W_OK) != 0)
      GTEST_SKIP() << kLockDirectory << " cannot be written here";
    fs::create_directory(SendDir());
    fs::create_directory(ReceiveDir());
    WriteFile(SendDir() / "DATA.BIN", RandomBytes(3000, 5));
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& end : {cable_.EndA(), cable_.EndB()}) fs::remove(LockFileOf(end), ignored);
  }
  fs::path SendDir() const { return dir_.Path() / "send"; }
  fs::path ReceiveDir() const { return dir_.Path() / "recv"; }

  TestDirectory dir_;
  NullModem cable_;
};

TEST_F(PortLock, LiveLockOfAnotherProgramIsBusyLikeAMissingCarrier) {
  const fs::path lock = LockFileOf(cable_.EndA());
  const std::string holder = LockText(::getpid());  // this test, alive
  WriteFile(lock, holder);
  Child sender(VorbexRun(SendDir(), cable_.EndA(), {"S1", "DATA.BIN"}));
  EXPECT_EQ(sender.Wait(seconds(20)), 1);
  const std::string output = ReadFile(SendDir() / "console.out");
  EXPECT_NE(output.find("Carrier NOT Detected!"), std::string::npos) << output;
  EXPECT_NE(output.find("COM1 (" + cable_.EndA() + "): busy: locked by process " +
                        std::to_string(::getpid()) + " (" + lock.string() + ")"),
            std::string::npos)
      << output;
  EXPECT_EQ(ReadFile(lock), holder) << "another program's lock is left alone";
}

TEST_F(PortLock, StaleLockIsTakenOverAndTheRunsOwnLockIsGoneAfterIt) {
  const fs::path lock = LockFileOf(cable_.EndA());
  WriteFile(lock, LockText(EndedProcess()));
  Child receiver(VorbexRun(ReceiveDir(), cable_.EndA(), {"R1", "DATA.BIN"}));
  EXPECT_TRUE(PollUntil([&] { return ReadFile(lock) == LockText(receiver.Pid()); }, seconds(20)))
      << "the receiver holds the port's lock: " << ReadFile(lock);
  Child sender(VorbexRun(SendDir(), cable_.EndB(), {"S1", "DATA.BIN"}));
  EXPECT_EQ(sender.Wait(seconds(60)), 0) << ReadFile(SendDir() / "console.out");
  EXPECT_EQ(receiver.Wait(seconds(30)), 0) << ReadFile(ReceiveDir() / "console.out");
  EXPECT_EQ(ReadBytes(ReceiveDir() / "DATA.BIN"), ReadBytes(SendDir() / "DATA.BIN"));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(LockFileOf(cable_.EndB())));
}

TEST_F(PortLock, SignalledRunRemovesItsLock) {
  const fs::path lock = LockFileOf(cable_.EndA());
  Child receiver(VorbexRun(ReceiveDir(), cable_.EndA(), {"R1", "DATA.BIN"}));
  ASSERT_TRUE(PollUntil([&] { return ReadFile(lock) == LockText(receiver.Pid()); }, seconds(20)))
      << "the receiver holds the port's lock: " << ReadFile(lock);
  receiver.Signal(SIGTERM);
  EXPECT_EQ(receiver.Wait(seconds(30)), 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(lock));
}

// /dev/console is the kernel's console wherever it is the device 5:1 (in
// some containers it is a pseudo-terminal instead). A sender puts nothing
// on the line before the receiver's handshake, so even a VORBEX that took
// the port would send nothing there.
TEST(ConsolePort, IsRefusedWithItsReasonLikeAMissingCarrier) {
  struct stat info {};
  if (::stat("/dev/console", &info) != 0 || info.st_rdev != ::makedev(5, 1))
    GTEST_SKIP() << "/dev/console is not the console device here";
  TestDirectory dir;
  WriteFile(dir.Path() / "DATA.BIN", RandomBytes(100, 1));
  Child sender(VorbexRun(dir.Path(), "/dev/console", {"S1", "DATA.BIN"}));
  EXPECT_EQ(sender.Wait(seconds(20)), 1);
  const std::string output = ReadFile(dir.Path() / "console.out");
  EXPECT_NE(output.find("COM1 (/dev/console): the system console is on this port; name another "
                        "device with VORBEX_COM1"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Carrier NOT Detected!"), std::string::npos) << output;
}

}  // namespace
}  // namespace vorbex::testing
