// The host platform at its edges, as real processes: standard descriptors
// closed at start, a console output that nobody reads, and signals that
// come while the process is already ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::uint8_t kCan = 0x18;

template <typename Condition>
bool AwaitCondition(Condition condition, seconds limit = seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process sits in a write() to its standard output.
bool BlockedInConsoleWrite(pid_t pid) {
  const std::string syscall = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  return syscall.rfind(std::to_string(SYS_write) + " 0x1 ", 0) == 0;
}

// A pipe whose buffer is already full and that nobody reads: whatever is
// written to it waits.
class FullPipe {
 public:
  FullPipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) return;
    ::fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '.');
    while (::write(ends_[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(ends_[1], F_SETFL, 0);  // the child gets a blocking output
  }
  ~FullPipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  // The path under which a child opens the write end as its output.
  fs::path WriteEnd() const { return "/proc/self/fd/" + std::to_string(ends_[1]); }

 private:
  int ends_[2] = {-1, -1};
};

// A closed descriptor 0, 1 or 2 must not end up as the program's wait set,
// self-pipe or port: with no carrier the run ends as it always does.
class ClosedAtStart : public ::testing::TestWithParam<int> {};

TEST_P(ClosedAtStart, RunEndsAsWithTheDescriptorOpen) {
  TestDirectory dir;
  WriteFile(dir.Path() / "SEND.DAT", {42});
  const std::string close = std::to_string(GetParam()) + (GetParam() == 0 ? "<&-" : ">&-");
  ChildOptions options = VorbexRun(dir.Path(), "/nonexistent/tty", {});
  options.argv = {"/bin/sh", "-c", "exec \"$0\" S1 SEND.DAT " + close, VORBEX_BINARY};
  Child child(options);
  EXPECT_EQ(child.Wait(seconds(30)), 1) << ReadFile(dir.Path() / "console.out");
  const std::string errors = ReadFile(dir.Path() / "VORBEX.ERR");
  EXPECT_NE(errors.find("\r\nPort Initialization Failed!\r\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("RunTime Error"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedAtStart, ::testing::Values(0, 1, 2),
                         [](const auto& param_info) {
                           return "fd" + std::to_string(param_info.param);
                         });

TEST(ConsoleNobodyReads, SignalEndsARunBlockedOnItsOutput) {
  TestDirectory dir;
  TestDirectory cableDir;
  NullModem cable(cableDir.Path(), {"--baud", "115200"});
  FullPipe console;
  // A receiver with no sender flushes its screen before its first pause.
  ChildOptions options = VorbexRun(dir.Path(), cable.EndA(), {"R1", "IN.DAT"});
  options.stdoutPath = console.WriteEnd();
  Child receiver(options);
  ASSERT_TRUE(AwaitCondition([&] { return BlockedInConsoleWrite(receiver.Pid()); }));
  receiver.Signal(SIGTERM);
  EXPECT_EQ(receiver.Wait(seconds(20)), 128 + SIGTERM);
  const std::string errors = ReadFile(dir.Path() / "VORBEX.ERR");
  EXPECT_NE(errors.find("  **** RunTime Error #143 at "), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(dir.Path() / "IN.DAT"));
}

TEST(ConsoleNobodyReads, SignalFreesTheExitPathAndKeepsItsCode) {
  TestDirectory dir;
  WriteFile(dir.Path() / "SEND.DAT", {42});
  FullPipe console;
  // No carrier: the run has ended with 1 when its last console flush waits.
  ChildOptions options = VorbexRun(dir.Path(), "/nonexistent/tty", {"S1", "SEND.DAT"});
  options.stdoutPath = console.WriteEnd();
  Child sender(options);
  ASSERT_TRUE(AwaitCondition([&] { return BlockedInConsoleWrite(sender.Pid()); }));
  sender.Signal(SIGTERM);
  EXPECT_EQ(sender.Wait(seconds(20)), 1);
  const std::string errors = ReadFile(dir.Path() / "VORBEX.ERR");
  EXPECT_NE(errors.find("\r\nPort Initialization Failed!\r\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("RunTime Error"), std::string::npos) << errors;
}

// The far end of a port, held by the test: a pseudo-terminal at a slow
// speed, so that the cancel run at the end of a run lasts about a second.
class SlowPort {
 public:
  SlowPort() {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios modes{};
    ::tcgetattr(slave, &modes);
    ::cfmakeraw(&modes);
    ::cfsetispeed(&modes, B1200);
    ::cfsetospeed(&modes, B1200);
    ::tcsetattr(slave, TCSANOW, &modes);
    path_ = ::ttyname(slave);
    ::close(slave);
  }
  ~SlowPort() { ::close(master_); }
  const std::string& Path() const { return path_; }
  bool ByteSeen(std::uint8_t wanted) {
    pollfd entry{master_, POLLIN, 0};
    std::uint8_t buffer[256];
    if (::poll(&entry, 1, 0) <= 0) return false;
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == wanted) return true;
    }
    return false;
  }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(SignalWhileEnding, SecondSignalLeavesTheExitPathAndCodeAlone) {
  TestDirectory dir;
  SlowPort port;
  ASSERT_FALSE(port.Path().empty());
  Child receiver(VorbexRun(dir.Path(), port.Path(), {"R1", "IN.DAT"}));
  // The file to receive exists once the run waits for its sender.
  ASSERT_TRUE(AwaitCondition([&] { return fs::exists(dir.Path() / "IN.DAT"); }));
  receiver.Signal(SIGHUP);
  // The cancel run shows that the exit path has begun; the port restore
  // and the error log entry follow it.
  ASSERT_TRUE(AwaitCondition([&] { return port.ByteSeen(kCan); }));
  receiver.Signal(SIGTERM);
  EXPECT_EQ(receiver.Wait(seconds(20)), 128 + SIGHUP);
  const std::string errors = ReadFile(dir.Path() / "VORBEX.ERR");
  EXPECT_NE(errors.find("  **** RunTime Error #129 at "), std::string::npos) << errors;
  EXPECT_EQ(errors.find("#143"), std::string::npos) << errors;
}

}  // namespace
}  // namespace vorbex::testing
