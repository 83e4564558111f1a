// UUCP lock files in a directory of the test's own: the names and the two
// forms of the PID, and taking, honouring, taking over and releasing locks
// against files the test writes as other programs would.
#include "platform/line/UucpLock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/TestDirectory.h"

namespace vorbex::platform::line {
namespace {
namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TestDirectory;
using testing::WriteFile;

constexpr const char* kDevice = "/dev/ttyUSB0";

std::string BinaryPid(std::int32_t pid) {
  std::string bytes(sizeof pid, '\0');
  std::memcpy(bytes.data(), &pid, sizeof pid);
  return bytes;
}

// A PID that names nobody: a child that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(UucpLockName, DeviceNameUnderDevWithSlashesAsUnderscores) {
  struct Case {
    const char* device;
    const char* lock;
  };
  for (const Case& c : {Case{"/dev/ttyUSB0", "LCK..ttyUSB0"}, Case{"/dev/ttyS0", "LCK..ttyS0"},
                        Case{"/dev/pts/7", "LCK..pts_7"}, Case{"/dev/usb/tts/0", "LCK..usb_tts_0"},
                        Case{"/tmp/cable/a", "LCK..a"}}) {
    EXPECT_EQ(LockFileName(c.device), c.lock) << c.device;
  }
}

TEST(UucpLockOwner, HdbTextAndBinaryPidsAreReadAndNothingElse) {
  struct Case {
    std::string contents;
    std::optional<pid_t> owner;
  };
  for (const Case& c :
       {Case{"     12345\n", 12345}, Case{"12345\n", 12345}, Case{"42", 42},
        Case{"123\n", 123},  // four bytes, but text
        Case{BinaryPid(4321), 4321}, Case{"", std::nullopt}, Case{"\n", std::nullopt},
        Case{"     0\n", std::nullopt}, Case{"    -5\n", std::nullopt},
        Case{"12 34\n", std::nullopt}, Case{"99999999999\n", std::nullopt},
        Case{"pid 77\n", std::nullopt}, Case{BinaryPid(-3), std::nullopt}}) {
    EXPECT_EQ(LockOwner(c.contents), c.owner) << '"' << c.contents << '"';
  }
  EXPECT_EQ(LockFileText(12345), "     12345\n");
  EXPECT_EQ(LockOwner(LockFileText(::getpid())), ::getpid());
}

class UucpLockTest : public ::testing::Test {
 protected:
  std::string Directory() const { return dir_.Path().string(); }
  fs::path LockPath() const { return dir_.Path() / "LCK..ttyUSB0"; }
  // Files in the directory other than the lock itself (temporary ones).
  int OtherFiles() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      count += entry.path() != LockPath() ? 1 : 0;
    return count;
  }

  TestDirectory dir_;
  std::string busy_;
};

TEST_F(UucpLockTest, FreeDeviceIsLockedWithThisPidAndReleasedAtTheEnd) {
  {
    UucpLock lock;
    ASSERT_TRUE(lock.Take(kDevice, Directory(), busy_)) << busy_;
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(lock.Path(), LockPath().string());
    EXPECT_EQ(ReadFile(LockPath()), LockFileText(::getpid()));
    EXPECT_EQ(fs::status(LockPath()).permissions() & fs::perms::others_read,
              fs::perms::others_read);
    EXPECT_EQ(OtherFiles(), 0) << "the temporary file is gone";
  }
  EXPECT_FALSE(fs::exists(LockPath()));
}

TEST_F(UucpLockTest, LiveLockOfAnotherProcessIsBusyAndLeftAlone) {
  // PID 1 is always alive; kill(1, 0) fails with EPERM for a user, which
  // counts as alive as well.
  for (const std::string& held : {LockFileText(1), BinaryPid(1)}) {
    WriteFile(LockPath(), held);
    UucpLock lock;
    std::string busy;
    EXPECT_FALSE(lock.Take(kDevice, Directory(), busy));
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(busy, "busy: locked by process 1 (" + LockPath().string() + ")");
    EXPECT_EQ(ReadFile(LockPath()), held);
    EXPECT_EQ(OtherFiles(), 0);
  }
}

TEST_F(UucpLockTest, LockThatNamesNoProcessIsBusyWithoutAnOwner) {
  WriteFile(LockPath(), "garbage\n");
  UucpLock lock;
  EXPECT_FALSE(lock.Take(kDevice, Directory(), busy_));
  EXPECT_EQ(busy_, "busy: locked by another program (" + LockPath().string() + ")");
  EXPECT_EQ(ReadFile(LockPath()), "garbage\n");
}

TEST_F(UucpLockTest, StaleLockIsTakenOver) {
  // Gone processes in both forms, and this process's own PID in a lock it
  // does not hold: an earlier process that had the same PID left it.
  for (const std::string& stale :
       {LockFileText(EndedProcess()), BinaryPid(EndedProcess()), LockFileText(::getpid())}) {
    WriteFile(LockPath(), stale);
    UucpLock lock;
    ASSERT_TRUE(lock.Take(kDevice, Directory(), busy_)) << busy_;
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(ReadFile(LockPath()), LockFileText(::getpid()));
  }
  EXPECT_FALSE(fs::exists(LockPath()));
}

TEST_F(UucpLockTest, SecondTakeInThisProcessLeavesTheFirstHolder) {
  UucpLock first;
  ASSERT_TRUE(first.Take(kDevice, Directory(), busy_));
  {
    UucpLock second;
    EXPECT_TRUE(second.Take(kDevice, Directory(), busy_)) << "the device's flock decides";
    EXPECT_FALSE(second.Held());
  }
  EXPECT_EQ(ReadFile(LockPath()), LockFileText(::getpid())) << "still the first one's";
}

TEST_F(UucpLockTest, ReleaseRemovesOnlyALockThatStillNamesThisProcess) {
  UucpLock lock;
  ASSERT_TRUE(lock.Take(kDevice, Directory(), busy_));
  // Someone removed it and another program locked the device since.
  WriteFile(LockPath(), LockFileText(1));
  lock.Release();
  EXPECT_EQ(ReadFile(LockPath()), LockFileText(1));
}

TEST_F(UucpLockTest, DirectoryThatCannotBeUsedLeavesTheDeviceUnlocked) {
  WriteFile(dir_.Path() / "file", "");
  for (const fs::path& place : {dir_.Path() / "missing", dir_.Path() / "file"}) {
    UucpLock lock;
    EXPECT_TRUE(lock.Take(kDevice, place.string(), busy_)) << place;
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(busy_, "");
  }
}

TEST_F(UucpLockTest, EndOfProcessReleasesWhatIsStillHeld) {
  UucpLock lock;
  ASSERT_TRUE(lock.Take(kDevice, Directory(), busy_));
  ReleaseHeldLocks();
  EXPECT_FALSE(fs::exists(LockPath()));
  // A lock another program took since is not touched by the late release.
  WriteFile(LockPath(), LockFileText(1));
  lock.Release();
  EXPECT_EQ(ReadFile(LockPath()), LockFileText(1));
}

}  // namespace
}  // namespace vorbex::platform::line
