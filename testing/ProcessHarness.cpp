/*
 * Runs the program under test and tmux as real processes and waits on them with time limits. A
 * ChildOptions, often filled by VorbexRun, becomes a spawned process in the Child constructor;
 * Wait then collects its exit code, and the destructor kills and reaps it if nobody has.
 * TmuxSession instead drives tmux through shell commands, reading the pane back as text and
 * polling it with PollUntil.
 */
#include "testing/ProcessHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorbex::testing {
namespace fs = std::filesystem;

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(count);
  // Takes the top 8 of each 32-bit output. The standard fixes mt19937's sequence, so a seed gives
  // the same bytes everywhere.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator() >> 24);
  return bytes;
}

Child::Child(const ChildOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string in = options.stdinPath ? options.stdinPath->string() : "/dev/null";
  std::string out = options.stdoutPath.empty() ? "/dev/null" : options.stdoutPath.string();
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: standard error then shares that file and its offset, so
  // neither stream overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Comes after the opens, so relative stdin and stdout paths are resolved in the test's
  // directory, not in the child's.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // Merging through a map makes an option replace an inherited variable instead of appearing
  // beside it.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    // Splits at the first '=' only: "A=b=c" gives key "A" and value "b=c".
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : options.env) env[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
  // The pointers refer into envText, which must be complete by now and stay unchanged until the
  // spawn.
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Does not search PATH, and returns an error number instead of setting errno.
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
}

Child::~Child() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // For example, death by SIGTERM (15) gives 143.
      return 128 + WTERMSIG(status);
    }
    // Checked after waitpid, so even a zero limit collects a child that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::Signal(int signo) { kill(pid_, signo); }

ChildOptions VorbexRun(const fs::path& cwd, const std::string& device,
                       std::vector<std::string> args) {
  ChildOptions options;
  options.argv = {VORBEX_BINARY};
  for (auto& arg : args) options.argv.push_back(std::move(arg));
  options.env["VORBEX_COM1"] = device;
  options.cwd = cwd;
  options.stdoutPath = cwd / "console.out";
  return options;
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once, even with a zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

namespace {

std::string CommandOutput(const std::string& command) {
  std::string text;
  // If popen fails the result is empty; the command's exit status is not reported.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

}  // namespace

bool TmuxInstalled() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TmuxSession::TmuxSession(const std::string& shellCommand, int columns, int rows) {
  static std::atomic<int> sessions{0};
  // The pid separates test processes running at once, the counter the sessions within one.
  name_ = "vorbex-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
  const std::string command = "tmux new-session -d -s " + name_ + " -x " + std::to_string(columns) +
                              " -y " + std::to_string(rows) + " " + ShellQuote(shellCommand);
  started_ = std::system(command.c_str()) == 0;
}

TmuxSession::~TmuxSession() {
  if (started_) std::system(("tmux kill-session -t " + name_ + " 2>/dev/null").c_str());
}

std::string TmuxSession::Screen() const {
  return CommandOutput("tmux capture-pane -p -t " + name_ + " 2>/dev/null");
}

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds limit) const {
  // Rows are separated by newlines, so text wrapped over two rows does not match.
  return PollUntil([&] { return Screen().find(text) != std::string::npos; }, limit);
}

std::string TmuxSession::Display(const std::string& format) const {
  // Quoted because an unquoted word starting with # would be a comment to the shell.
  return CommandOutput("tmux display -p -t " + name_ + " " + ShellQuote(format) + " 2>/dev/null");
}

bool TmuxSession::Resize(int columns, int rows) const {
  const std::string command = "tmux resize-window -t " + name_ + " -x " + std::to_string(columns) +
                              " -y " + std::to_string(rows) + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool TmuxSession::SendKeys(const std::string& keys) const {
  // Keys are left unquoted so that the shell splits them: "Escape C-c" sends two keys. Callers
  // quote anything the shell would interpret.
  const std::string command = "tmux send-keys -t " + name_ + " " + keys + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace vorbex::testing
