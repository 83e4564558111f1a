// UUCP lock files: how terminal programs, dialers and serial servers on
// Linux tell each other that a tty is in use. The lock for /dev/ttyUSB0 is
// LCK..ttyUSB0 in the lock directory (/var/lock); a device below /dev/ in
// a folder of its own has the slashes of its name after /dev/ turned into
// underscores (/dev/pts/7: LCK..pts_7). The path is the device's own, its
// links resolved, so that /dev/serial/by-id/... locks the same file as
// /dev/ttyUSB0.
//
// The file holds its owner's PID in the HDB form, ten characters
// right-aligned and a newline ("     12345\n"); the older binary form, a
// 4-byte integer, is read too. A lock whose owner is gone (kill(pid, 0)
// fails with ESRCH) is stale and is taken over. A lock is written whole
// into a temporary file and linked to its name, so nobody ever reads a
// half-written one.
//
// A lock directory that is missing or cannot be written leaves the device
// unlocked (the flock and TIOCEXCL of TerminalDevice still hold); a lock
// of another live program there still keeps the device busy.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorbex::platform::line {

class UucpLock {
 public:
  static constexpr const char* kSystemDirectory = "/var/lock";

  UucpLock() = default;  // holds nothing
  ~UucpLock() { Release(); }
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of the device at `devicePath` (links resolved) in
  // `directory`. False, with `busy` saying who holds it for a person, when
  // another live process does; true when it is taken, when this process
  // already holds it (the device's own flock then decides), or when the
  // directory cannot be used.
  bool Take(const std::string& devicePath, const std::string& directory, std::string& busy);
  bool Held() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // Removes the lock file, if it still names this process.
  void Release();

 private:
  std::string path_;  // the lock file while held
  pid_t owner_ = 0;   // the PID written into it
};

// The lock file's name for a device's path.
std::string LockFileName(const std::string& devicePath);
// The PID a lock file names, in either form; none for anything else.
std::optional<pid_t> LockOwner(std::string_view contents);
std::string LockFileText(pid_t pid);

// Removes every lock file this process still holds: the last step of the
// process's end, for an end that could not close its lines.
void ReleaseHeldLocks();

}  // namespace vorbex::platform::line
