// DOS-like file services on POSIX descriptors.
//
// Result codes from errno: ENOENT 2, or 3 when the directory part of the
// name does not exist; ENOTDIR, ENAMETOOLONG and ELOOP 3 (the path cannot
// be followed); EMFILE and ENFILE 4 (too many open files);
// EBADF 6; EEXIST 80; everything else, access and read-only file systems
// included, 5 (access denied). A directory cannot be opened as a file (5).
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/DiskWrites.h"
#include "platform/Process.h"

namespace vorbex::platform {

struct FileAccess {
  static int& Fd(DosFile& file) { return file.fd_; }
};

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr off_t kEndMarkWindow = 128;

std::uint16_t ResultFromErrno(int error) {
  switch (error) {
    case 0: return kResultOk;
    case ENOENT: return ResultCode(Fault::FileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ResultCode(Fault::PathNotFound);
    case EMFILE:
    case ENFILE: return ResultCode(Fault::TooManyOpenFiles);
    case EBADF: return ResultCode(Fault::InvalidHandle);
    case EEXIST: return ResultCode(Fault::FileExists);
    default: return ResultCode(Fault::AccessDenied);
  }
}

// 2 (file not found) or, when the name's directory is missing, 3.
std::uint16_t ResultForName(const std::string& name, int error) {
  if (error == ENOENT) {
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat info {};
      if (::stat(name.substr(0, slash).c_str(), &info) != 0) return ResultCode(Fault::PathNotFound);
    }
  }
  return ResultFromErrno(error);
}

[[noreturn]] void Fail(Fault fault, std::string_view operation, const std::string& name,
                       int osError) {
  RaiseRunTimeFault(fault, operation, name, osError);
}

int RequireOpen(DosFile& file, std::string_view operation) {
  const int fd = FileAccess::Fd(file);
  if (fd < 0) Fail(Fault::FileNotOpen, operation, file.Name(), 0);
  return fd;
}

int OpenRetrying(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `name`; returns the descriptor or -1 with errno set. Directories
// are refused, as a DOS file open would. O_NONBLOCK in `flags` only keeps
// the open itself from waiting (a FIFO without writer, a device): a regular
// file is made blocking again.
int OpenFile(const std::string& name, int flags, mode_t mode) {
  const int fd = OpenRetrying(name, flags, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fd;
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  if ((flags & O_NONBLOCK) != 0 && S_ISREG(info.st_mode)) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A new file's name lives in its folder, which a crash may lose unless it
// is flushed too. Returns 0 or the errno of the failure.
int FlushFolder(const std::string& folder) {
  const int fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  const int error = disk::Flush(fd) ? 0 : errno;
  ::close(fd);
  return error;
}

// A failure met while a log is locked; it is raised once the lock is gone.
struct LogFailure {
  Fault fault;
  std::string_view operation;
  int osError;
};

bool LockExclusive(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Moves `end` to the first Ctrl-Z among the log's last bytes, cutting the
// file there, so that the next entry replaces an old end mark.
std::optional<LogFailure> CutAtEndMark(int fd, off_t& end) {
  const off_t tailStart = end > kEndMarkWindow ? end - kEndMarkWindow : 0;
  std::uint8_t tail[kEndMarkWindow];
  const auto tailLength = static_cast<std::size_t>(end - tailStart);
  std::size_t have = 0;
  while (have < tailLength) {
    const ssize_t got =
        ::pread(fd, tail + have, tailLength - have, tailStart + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LogFailure{Fault::DiskRead, "log read", errno};
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  for (std::size_t i = 0; i < have; ++i) {
    if (tail[i] == kCtrlZ) {
      end = tailStart + static_cast<off_t>(i);
      if (::ftruncate(fd, end) != 0) return LogFailure{Fault::DiskWrite, "log cut", errno};
      break;
    }
  }
  return std::nullopt;
}

std::optional<LogFailure> AppendLocked(int fd, std::string_view text) {
  if (!LockExclusive(fd)) return LogFailure{Fault::DiskWrite, "log lock", errno};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return LogFailure{Fault::DiskRead, "log size", errno};
  off_t end = info.st_size;
  if (std::optional<LogFailure> failure = CutAtEndMark(fd, end)) return failure;
  if (::lseek(fd, end, SEEK_SET) < 0) return LogFailure{Fault::DiskWrite, "log seek", errno};
  if (!disk::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    return LogFailure{Fault::DiskWrite, "log write", errno};
  }
  return std::nullopt;
}

}  // namespace

std::uint16_t OpenExisting(DosFile& file, OpenMode mode) {
  int& fd = FileAccess::Fd(file);
  disk::CloseStored(fd);
  fd = OpenFile(file.Name(), (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_NONBLOCK, 0);
  return fd < 0 ? ResultForName(file.Name(), errno) : kResultOk;
}

std::uint16_t CreateNew(DosFile& file) {
  int& fd = FileAccess::Fd(file);
  disk::CloseStored(fd);
  fd = OpenFile(file.Name(), O_RDWR | O_CREAT | O_EXCL, 0666);
  return fd < 0 ? ResultForName(file.Name(), errno) : kResultOk;
}

std::uint16_t Close(DosFile& file) {
  int& fd = FileAccess::Fd(file);
  if (fd < 0) return ResultCode(Fault::InvalidHandle);
  const int result = ::close(fd);
  fd = -1;
  // The descriptor is gone even when close reports an error.
  return result == 0 || errno == EINTR ? kResultOk : ResultFromErrno(errno);
}

std::uint16_t Delete(std::string_view name) {
  const std::string path(name);
  if (::unlink(path.c_str()) == 0) return kResultOk;
  return errno == EISDIR ? ResultCode(Fault::AccessDenied) : ResultForName(path, errno);
}

bool IsRegularFile(DosFile& file) {
  const int fd = FileAccess::Fd(file);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size > 0) return true;
  // Generated files (under /proc, for one) report 0 and still give bytes;
  // only a file with no first byte is truly empty.
  std::uint8_t probe = 0;
  ssize_t got;
  do {
    got = ::pread(fd, &probe, 1, 0);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

std::int64_t FileLengthChecked(DosFile& file) {
  const int fd = RequireOpen(file, "file size");
  struct stat info {};
  if (::fstat(fd, &info) != 0) Fail(Fault::DiskRead, "file size", file.Name(), errno);
  return static_cast<std::int64_t>(info.st_size);
}

std::int32_t FileSizeChecked(DosFile& file) {
  const std::int64_t length = FileLengthChecked(file);
  // A size the 32-bit field cannot hold would be reported wrongly; refuse it.
  if (length > INT32_MAX) Fail(Fault::DiskRead, "file size", file.Name(), EFBIG);
  return static_cast<std::int32_t>(length);
}

std::size_t ReadChecked(DosFile& file, std::uint8_t* buffer, std::size_t count) {
  const int fd = RequireOpen(file, "file read");
  disk::HandOverLineOutput();
  std::size_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(fd, buffer + total, count - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(Fault::DiskRead, "file read", file.Name(), errno);
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void WriteChecked(DosFile& file, const std::uint8_t* buffer, std::size_t count) {
  const int fd = RequireOpen(file, "file write");
  if (!disk::WriteAll(fd, buffer, count)) Fail(Fault::DiskWrite, "file write", file.Name(), errno);
}

bool NameExists(std::string_view name) {
  struct stat info {};
  return ::lstat(std::string(name).c_str(), &info) == 0;
}

bool FlushToDisk(DosFile& file) {
  const int fd = FileAccess::Fd(file);
  return fd >= 0 && disk::Flush(fd) && FlushFolder(FolderOf(file.Name())) == 0;
}

void FlushToDiskChecked(DosFile& file) {
  const int fd = RequireOpen(file, "file flush");
  if (!disk::Flush(fd)) Fail(Fault::DiskWrite, "file flush", file.Name(), errno);
  const std::string folder = FolderOf(file.Name());
  if (const int error = FlushFolder(folder); error != 0)
    Fail(Fault::DiskWrite, "folder flush", folder, error);
}

namespace {

std::string g_refusedLogNotice;

void NoteRefusedLog(const std::string& name) {
  const std::string line = name + " is a symbolic link to a file of another owner: not written\n";
  if (g_refusedLogNotice.find(line) == std::string::npos) g_refusedLogNotice += line;
}

// A log is opened (created when missing) for appending. Through a symbolic
// link it is written only when the link and the file it leads to have the
// same owner, or, where it leads to nothing yet, when the link is this
// user's: a link that someone else planted in a shared folder must not
// make this run append to (or create) a file of its choosing. A refused
// log gives -1 with `refused` set; the run goes on without that entry.
int OpenLog(const std::string& name, bool& refused) {
  refused = false;
  const int fd = OpenFile(name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  if (fd >= 0 || errno != ELOOP) return fd;
  struct stat link {};
  if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return -1;
  struct stat target {};
  const bool leadsSomewhere = ::stat(name.c_str(), &target) == 0;
  const uid_t owner = leadsSomewhere ? target.st_uid : ::geteuid();
  if (link.st_uid != owner) {
    refused = true;
    NoteRefusedLog(name);
    return -1;
  }
  const int followed = OpenFile(name, O_RDWR | O_CREAT, 0666);
  struct stat reached {};
  if (followed >= 0 && ::fstat(followed, &reached) == 0 && reached.st_uid != link.st_uid) {
    // Replaced between the check and the open.
    ::close(followed);
    refused = true;
    NoteRefusedLog(name);
    return -1;
  }
  return followed;
}

}  // namespace

std::string TakeRefusedLogNoticeText() { return std::exchange(g_refusedLogNotice, {}); }

bool AppendText(std::string_view fileName, std::string_view text) {
  const std::string name(fileName);
  bool refused = false;
  int fd = OpenLog(name, refused);
  if (refused) return true;
  if (fd < 0) return false;
  const std::optional<LogFailure> failure = AppendLocked(fd, text);
  disk::CloseStored(fd);
  return !failure;
}

void AppendTextChecked(std::string_view fileName, std::string_view text) {
  const std::string name(fileName);
  bool refused = false;
  int fd = OpenLog(name, refused);
  if (refused) return;
  if (fd < 0) {
    const int error = errno;
    Fail(static_cast<Fault>(ResultForName(name, error)), "log open", name, error);
  }
  const std::optional<LogFailure> failure = AppendLocked(fd, text);
  // Closing releases the lock, and must come before the fault: the exit
  // chain runs inside it, and the exit trap's own entry in this same log
  // would otherwise wait for the lock for ever.
  disk::CloseStored(fd);
  if (failure) Fail(failure->fault, failure->operation, name, failure->osError);
}

}  // namespace vorbex::platform
