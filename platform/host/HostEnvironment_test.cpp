// The host platform in a child process on a pseudo-terminal: what reaches
// the terminal, the keys it sends, and the terminal's modes after every
// way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Environment.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "platform/host/HostPlatform.h"

namespace vorbex::platform::host {
namespace {

// RunOnTerminal fills this for a test to judge once the child is gone. Tests check WIFEXITED
// before the exit code, because WEXITSTATUS means nothing for a child that a signal killed.
struct ChildRun {
  int status = 0;
  // Holds only what RunOnTerminal itself reads. Bytes that AwaitOutput took from the master during
  // `drive` are gone and do not appear here.
  std::string output;
  termios modesAfter{};
};

// Runs `body` in a child whose controlling terminal, standard input and
// output are a fresh pseudo-terminal; `drive` gets the master side while
// the child runs. The child's modes are read once it has ended.
ChildRun RunOnTerminal(const std::function<void()>& body,
                       const std::function<void(int master, pid_t child)>& drive) {
  ChildRun run;
  int master = -1;
  int slave = -1;
  winsize size{};
  // Set before the fork, so the child finds a usable size at start; a pseudo-terminal opened
  // without one reports 0 rows and 0 columns.
  size.ws_row = 30;
  size.ws_col = 100;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  const pid_t child = ::fork();
  // The order matters: setsid makes the child leader of a new session with no terminal, and only
  // such a leader can take the slave as its controlling terminal with TIOCSCTTY.
  if (child == 0) {
    ::close(master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    // If the slave already was descriptor 0, 1 or 2, closing it would close the child's own
    // standard input or output.
    if (slave > STDERR_FILENO) ::close(slave);
    char program[] = "vorbex";
    char* argv[] = {program, nullptr};
    InstallHostPlatform(1, argv, FaultReport::Brief);
    body();
    ::_exit(99);  // body should have ended the process itself
  }
  // Runs to its end before the draining starts. The parent keeps the slave open meanwhile, so the
  // modes can still be read after the child's exit.
  drive(master, child);
  // Read everything until the child is gone and the terminal is quiet
  // (bounded, so a child that hangs fails the test instead of blocking it).
  bool ended = false;
  // Only silent rounds without an exit count: 100 polls of 50 ms allow about 5 seconds of silence,
  // while arriving output never uses up the limit.
  for (int quietRounds = 0; quietRounds < 100;) {
    pollfd entry{master, POLLIN, 0};
    if (::poll(&entry, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      run.output.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // Reached only when a poll found nothing after the child was reaped. This extra round picks up
    // bytes written just before the exit, and leaving here also avoids a second waitpid for the
    // same child.
    if (ended) break;
    ended = ::waitpid(child, &run.status, WNOHANG) == child;
    if (!ended) ++quietRounds;
  }
  if (!ended) {
    ADD_FAILURE() << "the child did not end";
    ::kill(child, SIGKILL);
    ::waitpid(child, &run.status, 0);
  }
  ::tcgetattr(slave, &run.modesAfter);
  ::close(slave);
  ::close(master);
  return run;
}

// A new pseudo-terminal starts with these three flags set, so one found clear was left that way by
// the child.
void ExpectCookedModes(const termios& modes) {
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ISIG, 0u);
}

// The last occurrences decide, since the cursor may be hidden and shown many times while drawing.
// A colour change such as "\x1b[0;93;44m" does not count as the plain reset. No hide at all is
// accepted, but a show is required.
void ExpectTerminalLeftClean(const std::string& output) {
  const std::size_t lastReset = output.rfind("\x1b[0m");
  const std::size_t lastShow = output.rfind("\x1b[?25h");
  const std::size_t lastHide = output.rfind("\x1b[?25l");
  ASSERT_NE(lastReset, std::string::npos);
  ASSERT_NE(lastShow, std::string::npos);
  EXPECT_TRUE(lastHide == std::string::npos || lastHide < lastShow);
  EXPECT_EQ(output.find("\x1b[?1049"), std::string::npos);
}

// Reads the terminal until `text` has come (bounded).
bool AwaitOutput(int master, const std::string& text) {
  // Collects across reads, so a text split between two of them is still found. What is read here
  // is lost to ChildRun::output.
  std::string seen;
  for (int rounds = 0; rounds < 200 && seen.find(text) == std::string::npos; ++rounds) {
    pollfd entry{master, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    char buffer[1024];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen.find(text) != std::string::npos;
}

// Waits until the child has put the terminal in raw mode, so that a
// control key it is sent is a key and not a signal (bounded).
bool AwaitRawMode(int master) {
  // 2000 rounds of 5 ms give the child about 10 seconds.
  for (int rounds = 0; rounds < 2000; ++rounds) {
    termios modes{};
    // On Linux, tcgetattr on the master reports the modes the child sets on the slave, so no
    // message from the child is needed.
    if (::tcgetattr(master, &modes) == 0 && (modes.c_lflag & ISIG) == 0) return true;
    ::poll(nullptr, 0, 5);
  }
  return false;
}

// Sets environment variables for one test and puts them back after it.
class ScopedEnvironment {
 public:
  // A null value unsets the variable. Construct this before RunOnTerminal, because the child gets
  // its environment from the fork.
  explicit ScopedEnvironment(std::vector<std::pair<std::string, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      // Copied into a string at once, since the setenv or unsetenv that follows may invalidate
      // getenv's pointer. nullopt keeps "was not set" apart from "was empty".
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value, 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Put back in the order saved, so each name may be listed only once: a repeated name would be
  // saved with its test value and end up with that.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HostOnTerminal, DrawsAndRestoresOnAnOrdinaryEnd) {
  ScopedEnvironment environment(
      {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}, {"NO_COLOR", nullptr}});
  const ChildRun run = RunOnTerminal(
      [] {
        ResetConsole();
        SetTextAttribute(0x1E);
        WriteText("hello \xC9\xCD\xBB");
        EndProcess(3);
      },
      [](int, pid_t) {});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 3);
  EXPECT_NE(run.output.find("hello \u2554\u2550\u2557"), std::string::npos);
  // The attribute 0x1E splits into background 1, blue, which is 44, and foreground 14, yellow,
  // which is 93.
  EXPECT_NE(run.output.find("\x1b[0;93;44m"), std::string::npos);
  ExpectTerminalLeftClean(run.output);
  ExpectCookedModes(run.modesAfter);
}

// The frame in UTF-8 only where the locale is UTF-8, colours only where
// the terminal's type has them.
TEST(HostOnTerminal, GlyphsFollowTheLocaleAndColoursTheTerminalType) {
  // The third case shows LC_ALL overruling LANG: "C" gives the ASCII frame although LANG names
  // UTF-8. The second lets LANG decide and spells the charset "utf8".
  const struct {
    const char* lcAll;
    const char* lang;
    const char* term;
    const char* frame;
    bool colour;
  } cases[] = {
      {"C.UTF-8", nullptr, "xterm", "\u2554\u2550\u2557", true},
      {nullptr, "en_US.utf8", "screen-256color", "\u2554\u2550\u2557", true},
      {"C", "en_US.UTF-8", "xterm", "+=+", true},
      {nullptr, nullptr, "linux", "+=+", true},
      {"C.UTF-8", nullptr, "vt100", "\u2554\u2550\u2557", false},
      {"C.UTF-8", nullptr, nullptr, "\u2554\u2550\u2557", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-") + " " +
                 (c.term ? c.term : "-"));
    // Variables that a case does not use are unset, or the values of whoever runs the tests could
    // change the glyphs or the colours.
    ScopedEnvironment environment({{"LC_ALL", c.lcAll},
                                   {"LC_CTYPE", nullptr},
                                   {"LANG", c.lang},
                                   {"TERM", c.term},
                                   {"COLORTERM", nullptr},
                                   {"NO_COLOR", nullptr}});
    const ChildRun run = RunOnTerminal(
        [] {
          ResetConsole();
          SetTextAttribute(0x1E);
          WriteText("hello \xC9\xCD\xBB");
          EndProcess(3);
        },
        [](int, pid_t) {});
    EXPECT_NE(run.output.find(std::string("hello ") + c.frame), std::string::npos) << run.output;
    // Compares both ways, so a colour sequence sent to vt100 fails just as a missing one on xterm
    // does.
    EXPECT_EQ(run.output.find("\x1b[0;93;44m") != std::string::npos, c.colour) << run.output;
  }
}

TEST(HostOnTerminal, KeysFromTheTerminal) {
  const ChildRun run = RunOnTerminal(
      [] {
        // Waits for an arrow key and ends with its scan code; Ctrl-C
        // before it is the Esc key, not a signal.
        int keys[3] = {};
        // Three reads for two key presses: Ctrl-C decodes to 27, and "\x1b[A" to a 0 followed by
        // scan code 72, so the child ends with 72.
        for (int& key : keys) {
          while (!KeyAvailable()) Env().WaitUntil(Env().NowMicros() + 100'000);
          key = ReadKeyCode();
        }
        EndProcess(keys[0] == 27 && keys[1] == 0 ? keys[2] : 1);
      },
      [](int master, pid_t) {
        // A failed ASSERT leaves only this lambda. The child then waits for keys in vain until
        // RunOnTerminal's limit kills it.
        ASSERT_TRUE(AwaitRawMode(master));
        ASSERT_EQ(::write(master, "\x03\x1b[A", 4), 4);
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 72);
  ExpectCookedModes(run.modesAfter);
}

TEST(HostOnTerminal, TerminatingSignalEndsThroughTheFaultPath) {
  const ChildRun run = RunOnTerminal(
      [] {
        ResetConsole();
        WriteText("waiting");
        // Has no way out of its own, so the exit code can only come from the signal.
        for (;;) Env().WaitUntil(Env().NowMicros() + 10'000'000);
      },
      [](int master, pid_t child) {
        // The signal comes while the child waits.
        ASSERT_TRUE(AwaitOutput(master, "waiting"));
        ::kill(child, SIGTERM);
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  // 128 + 15 = 143, the number in the report too. WIFEXITED above shows that the signal was turned
  // into an exit instead of killing the child.
  EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM);
  EXPECT_NE(run.output.find("Runtime error 143 at "), std::string::npos);
  // Cut at the report, so the reset and the cursor must have been written before it. Standard
  // error is the same terminal, which is why the report is in the output.
  ExpectTerminalLeftClean(run.output.substr(0, run.output.find("Runtime error")));
  ExpectCookedModes(run.modesAfter);
}

TEST(HostOnTerminal, WaitSleepsUntilTheDeadline) {
  const ChildRun run = RunOnTerminal(
      [] {
        const std::uint64_t start = Env().NowMicros();
        Env().WaitUntil(start + 150'000);
        const std::uint64_t waited = Env().NowMicros() - start;
        // The upper bound leaves a busy machine 850 ms of slack but still catches a wait that
        // badly oversleeps.
        EndProcess(waited >= 150'000 && waited < 1'000'000 ? 0 : 1);
      },
      [](int, pid_t) {});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

TEST(HostOnTerminal, KeyArrivingDuringAWaitDoesNotEndIt) {
  const ChildRun run = RunOnTerminal(
      [] {
        ResetConsole();
        WriteText("ready");
        const std::uint64_t start = Env().NowMicros();
        Env().WaitUntil(start + 300'000);
        // Taken before the keys are looked at, so reading them adds nothing to the measured time.
        const bool waitedInFull = Env().NowMicros() - start >= 300'000;
        // The lone ESC was read and settled while waiting: the Esc key.
        const bool esc = KeyAvailable() && ReadKeyCode() == 27 && !KeyAvailable();
        EndProcess(waitedInFull ? (esc ? 0 : 2) : 1);
      },
      [](int master, pid_t) {
        ASSERT_TRUE(AwaitOutput(master, "ready"));
        ASSERT_EQ(::write(master, "\x1b", 1), 1);
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << "1: the wait ended early, 2: no Esc key";
}

TEST(HostOnTerminal, SignalAfterShorteningPausesEndsThemWithoutAFault) {
  const ChildRun run = RunOnTerminal(
      [] {
        // Must come before "ready" is written, because the parent sends SIGTERM as soon as it sees
        // that text.
        SignalsOnlyShortenPauses();
        ResetConsole();
        WriteText("ready");
        // Far longer than the 5 silent seconds RunOnTerminal allows, so a pause that is not cut
        // short fails the test.
        DelayMs(60'000);  // the pause under way when the signal comes
        DelayMs(60'000);  // and a later one
        EndProcess(5);
      },
      [](int master, pid_t child) {
        ASSERT_TRUE(AwaitOutput(master, "ready"));
        ::kill(child, SIGTERM);
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 5);
  EXPECT_EQ(run.output.find("Runtime error"), std::string::npos);
  ExpectCookedModes(run.modesAfter);
}

TEST(HostOnPipes, WaitingKeysDoNotEndAWait) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  // Written before the fork, so the keys are already there when the wait begins. The write end
  // stays open until the child has ended, so its input does not reach the end.
  ASSERT_EQ(::write(in[1], "yyyy", 4), 4);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
    char program[] = "vorbex";
    char* argv[] = {program, nullptr};
    InstallHostPlatform(1, argv, FaultReport::Brief);
    const std::uint64_t start = Env().NowMicros();
    Env().WaitUntil(start + 150'000);
    const bool waitedInFull = Env().NowMicros() - start >= 150'000;
    EndProcess(waitedInFull && KeyAvailable() && ReadKeyCode() == 'y' ? 0 : 1);
  }
  ::close(in[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(in[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostOnPipes, PlainTextOutAndStdinBytesAsKeys) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  // Byte 0x18 is 24, the exit code expected below. Closing the write end before the fork leaves no
  // copy in the child, which would otherwise never see the end of input.
  ASSERT_EQ(::write(in[1], "\x18", 1), 1);
  ::close(in[1]);  // then end of input
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    char program[] = "vorbex";
    char* argv[] = {program, nullptr};
    InstallHostPlatform(1, argv, FaultReport::Brief);
    WriteText("  line one");
    WriteNewLine();
    SetTextAttribute(0x4E);
    WriteText("\xC9\xCD");
    WriteNewLine();
    const std::uint8_t key = ReadKeyCode();
    // After the end of input no key comes any more.
    const std::uint64_t until = Env().NowMicros() + 50'000;
    bool more = false;
    // Looks for a key before each wait and goes round again if WaitUntil returns early. `more`
    // stays set once a key was seen, and the child then ends with 1.
    while (Env().NowMicros() < until) {
      more = more || KeyAvailable();
      Env().WaitUntil(until);
    }
    EndProcess(more ? 1 : key);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string output;
  char buffer[256];
  ssize_t got;
  // Ends when every copy of the write end is closed, the child's at its exit. Reading before
  // waitpid keeps a child with a full pipe from blocking for ever.
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 24);
  // 0xC9 becomes '+' and 0xCD '=', and the attribute 0x4E leaves no bytes in plain text.
  EXPECT_EQ(output, "  line one\n+=\n") << "ASCII, the frame's characters included";
}

}  // namespace
}  // namespace vorbex::platform::host
