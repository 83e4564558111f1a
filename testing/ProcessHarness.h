// Starting vorbex and nullmodem as real processes for the end-to-end tests:
// a null-modem cable (testing/NullModem.h) with its two ends linked inside
// a test's directory (testing/TestDirectory.h), and children that are always
// reaped (killed when a test's time runs out, so a hung transfer fails
// instead of hanging).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/NullModem.h"
#include "testing/TestDirectory.h"

namespace vorbex::testing {

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed);

struct ChildOptions {
  std::vector<std::string> argv;           // argv[0] is the program's path
  std::map<std::string, std::string> env;  // added to the current environment
  std::filesystem::path cwd;
  std::optional<std::filesystem::path> stdinPath;  // default /dev/null
  std::filesystem::path stdoutPath;                // default /dev/null
};

class Child {
 public:
  explicit Child(const ChildOptions& options);
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit code, or 128 + signal; nullopt when the time ran out (the child
  // is then killed).
  std::optional<int> Wait(std::chrono::milliseconds limit);
  void Signal(int signo);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

ChildOptions VorbexRun(const std::filesystem::path& cwd, const std::string& device,
                       std::vector<std::string> args);

// Polls `condition` every 50 ms until it holds (true) or `limit` passes.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A detached tmux session of a given size running one shell command; the
// session ends with the object. Screen() is the pane's text, row by row.
class TmuxSession {
 public:
  TmuxSession(const std::string& shellCommand, int columns, int rows);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  bool Started() const { return started_; }
  std::string Screen() const;
  // Polls the pane until it shows `text`; false when the limit passed.
  bool WaitForText(const std::string& text, std::chrono::milliseconds limit) const;
  bool Resize(int columns, int rows) const;
  // Types keys into the pane, in tmux's key names ("Escape", "C-c").
  bool SendKeys(const std::string& keys) const;
  // tmux's own view of the pane, in its format language ("#{cursor_flag}").
  std::string Display(const std::string& format) const;

 private:
  std::string name_;
  bool started_ = false;
};

bool TmuxInstalled();
// Single quotes for a shell word.
std::string ShellQuote(const std::string& word);

}  // namespace vorbex::testing
