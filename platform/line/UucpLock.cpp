#include "platform/line/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace vorbex::platform::line {
namespace {

constexpr std::string_view kDevicePrefix = "/dev/";
constexpr std::size_t kBinaryPidBytes = 4;
constexpr std::size_t kMostLockBytes = 64;
// Rounds of finding a lock, judging it and linking ours; more than one
// only when another program takes or drops the lock meanwhile.
constexpr int kTakeAttempts = 3;

// The lock files this process holds, for ReleaseHeldLocks and for telling
// this process's own lock from a stale one of an earlier process that had
// the same PID.
std::set<std::string>& HeldLocks() {
  static std::set<std::string> held;
  return held;
}

// What a lock file says: nobody (no file), a PID, or something unreadable.
struct Finding {
  bool exists = false;
  std::optional<pid_t> owner;
};

Finding ReadLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A lock that is there but cannot be read (or is a link) is someone's;
    // in a directory that cannot be searched no lock can be seen at all.
    struct stat info {};
    return Finding{::lstat(path.c_str(), &info) == 0, std::nullopt};
  }
  std::array<char, kMostLockBytes> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got < 0) return Finding{true, std::nullopt};
  return Finding{true, LockOwner(std::string_view(buffer.data(), static_cast<std::size_t>(got)))};
}

bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string BusyText(const Finding& finding, const std::string& path) {
  if (!finding.owner) return "busy: locked by another program (" + path + ")";
  return "busy: locked by process " + std::to_string(*finding.owner) + " (" + path + ")";
}

// This process's lock, written whole into a file of its own beside the
// lock's place before it is linked to the lock's name; removed at the end.
struct TemporaryLock {
  std::string path;  // empty until written
  TemporaryLock() = default;
  TemporaryLock(const TemporaryLock&) = delete;
  TemporaryLock& operator=(const TemporaryLock&) = delete;
  ~TemporaryLock() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  // False when the directory cannot be written.
  bool Write(const std::string& directory, pid_t pid) {
    static unsigned serial = 0;
    const std::string name =
        directory + "/LTMP." + std::to_string(pid) + "." + std::to_string(serial++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // Readable by everyone whatever the umask: other programs read the PID.
    ::fchmod(fd, 0644);
    const std::string text = LockFileText(pid);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
      ::unlink(name.c_str());
      return false;
    }
    path = name;
    return true;
  }
};

}  // namespace

std::string LockFileName(const std::string& devicePath) {
  std::string name;
  if (devicePath.starts_with(kDevicePrefix)) {
    name = devicePath.substr(kDevicePrefix.size());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
  } else {
    name = devicePath.substr(devicePath.find_last_of('/') + 1);
  }
  return "LCK.." + name;
}

std::optional<pid_t> LockOwner(std::string_view contents) {
  // The HDB form: blanks, the digits, a newline.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  std::size_t at = 0;
  while (at < contents.size() && blank(contents[at])) ++at;
  const std::size_t digitsFrom = at;
  std::uint64_t pid = 0;
  while (at < contents.size() && contents[at] >= '0' && contents[at] <= '9' && pid <= INT32_MAX) {
    pid = pid * 10 + static_cast<std::uint64_t>(contents[at] - '0');
    ++at;
  }
  const std::size_t digitsTo = at;
  while (at < contents.size() && blank(contents[at])) ++at;
  if (digitsTo > digitsFrom && at == contents.size()) {
    if (pid == 0 || pid > INT32_MAX) return std::nullopt;
    return static_cast<pid_t>(pid);
  }
  // The binary form: a native int, as older programs wrote it.
  if (contents.size() == kBinaryPidBytes) {
    std::int32_t binary = 0;
    std::memcpy(&binary, contents.data(), kBinaryPidBytes);
    if (binary > 0) return static_cast<pid_t>(binary);
  }
  return std::nullopt;
}

std::string LockFileText(pid_t pid) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(pid));
  return text.data();
}

UucpLock::UucpLock(UucpLock&& other) noexcept
    : path_(std::move(other.path_)), owner_(other.owner_) {
  other.path_.clear();
}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    owner_ = other.owner_;
    other.path_.clear();
  }
  return *this;
}

bool UucpLock::Take(const std::string& devicePath, const std::string& directory,
                    std::string& busy) {
  Release();
  const std::string lockPath = directory + "/" + LockFileName(devicePath);
  if (HeldLocks().contains(lockPath)) return true;
  const pid_t self = ::getpid();
  TemporaryLock temporary;
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    const Finding finding = ReadLock(lockPath);
    if (finding.exists) {
      // An earlier process with this PID left it: stale as well.
      const bool stale = finding.owner && (*finding.owner == self || !ProcessAlive(*finding.owner));
      if (!stale) {
        busy = BusyText(finding, lockPath);
        return false;
      }
      // A stale lock that cannot be removed means a directory this process
      // cannot write: it goes on unlocked, as it would without one.
      if (::unlink(lockPath.c_str()) != 0 && errno != ENOENT) return true;
    }
    if (temporary.path.empty() && !temporary.Write(directory, self)) return true;
    if (::link(temporary.path.c_str(), lockPath.c_str()) == 0) {
      path_ = lockPath;
      owner_ = self;
      HeldLocks().insert(lockPath);
      return true;
    }
    if (errno != EEXIST) return true;
    // Another program took it meanwhile: its lock is judged next round.
  }
  busy = BusyText(ReadLock(lockPath), lockPath);
  return false;
}

void UucpLock::Release() {
  if (path_.empty()) return;
  HeldLocks().erase(path_);
  if (::getpid() == owner_ && ReadLock(path_).owner == owner_) ::unlink(path_.c_str());
  path_.clear();
}

void ReleaseHeldLocks() {
  const pid_t self = ::getpid();
  for (const std::string& path : HeldLocks()) {
    if (ReadLock(path).owner == self) ::unlink(path.c_str());
  }
  HeldLocks().clear();
}

}  // namespace vorbex::platform::line
