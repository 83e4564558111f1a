/*
 * Runs the nullmodem program as a child process and learns the names of its two ends from the
 * first two lines it prints. Start spawns it with its output on a pipe and ReadEnds waits for the
 * names; a failure on the way leaves them empty. Stop ends the child and keeps its wait status,
 * and a positive pid_ marks a child still to be stopped.
 */
#include "testing/NullModem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace vorbex::testing {

namespace {

// Only bound a nullmodem that never gets ready or never stops; a healthy
// one names its ends, and ends, within milliseconds.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

}  // namespace

NullModem::NullModem(const std::vector<std::string>& options) { Start(options); }

NullModem::NullModem(const std::filesystem::path& linkDir, std::vector<std::string> options) {
  const std::string linkA = (linkDir / "a").string();
  const std::string linkB = (linkDir / "b").string();
  options.insert(options.end(), {"--link", linkA, linkB});
  Start(options);
  if (!Ready()) {
    // The destructor does not run for a constructor that throws.
    Stop();
    if (output_ >= 0) ::close(output_);
    throw std::runtime_error("nullmodem did not start");
  }
  endA_ = linkA;
  endB_ = linkB;
}

void NullModem::Start(const std::vector<std::string>& options) {
  int pipeEnds[2];
  // The flag closes both ends in the child at exec; the copy made on its standard output does not
  // inherit it.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  std::vector<std::string> args{NULLMODEM_BINARY};
  args.insert(args.end(), options.begin(), options.end());
  // These pointers lead into `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned =
      ::posix_spawn(&pid_, NULLMODEM_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  // With the write end closed here, a child that exits early shows as end of file.
  output_ = pipeEnds[0];
  if (spawned != 0) {
    // Makes Stop return without signalling anything.
    pid_ = -1;
    return;
  }
  ReadEnds();
}

NullModem::~NullModem() {
  Stop();
  if (output_ >= 0) ::close(output_);
}

void NullModem::ReadEnds() {
  // One deadline covers both lines, not each read.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string text;
  std::size_t lines = 0;
  while (lines < 2) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{output_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return;
    char byte = 0;
    if (::read(output_, &byte, 1) != 1) return;  // it ended before naming both
    if (byte == '\n') ++lines;
    text.push_back(byte);
  }
  const std::size_t first = text.find('\n');
  endA_ = text.substr(0, first);
  // The 2 stands for the two newlines: with "/dev/pts/3" and "/dev/pts/4", 22 - 10 - 2 leaves 10
  // characters.
  endB_ = text.substr(first + 1, text.size() - first - 2);
}

int NullModem::Stop() {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  // A cable that ignores SIGTERM is killed, so a test fails instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  while (::waitpid(pid_, &status_, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      break;
    }
    ::poll(nullptr, 0, 2);
  }
  // The number may be reused once the child is reaped, so a second call must not signal it.
  pid_ = -1;
  return status_;
}

}  // namespace vorbex::testing
