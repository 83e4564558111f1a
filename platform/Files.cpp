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
#include <string>

#include "platform/Process.h"
#include "platform/hw/Machine.h"

namespace vorbex::platform {

struct FileAccess {
  static int& Fd(DosFile& file) { return file.fd_; }
};

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr off_t kEndMarkWindow = 128;

std::uint16_t ResultFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EBADF: return 6;
    case EEXIST: return 80;
    default: return 5;
  }
}

// 2 (file not found) or, when the name's directory is missing, 3.
std::uint16_t ResultForName(const std::string& name, int error) {
  if (error == ENOENT) {
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat info {};
      if (::stat(name.substr(0, slash).c_str(), &info) != 0) return 3;
    }
  }
  return ResultFromErrno(error);
}

[[noreturn]] void Fail(Fault fault, std::string_view operation, const std::string& name, int osError) {
  RaiseRunTimeFault(fault, operation, name, osError);
}

int RequireOpen(DosFile& file, std::string_view operation) {
  const int fd = FileAccess::Fd(file);
  if (fd < 0) Fail(Fault::FileNotOpen, operation, file.Name(), 0);
  return fd;
}

// Opens `name`; returns the descriptor or -1 with errno set. Directories
// are refused, as a DOS file open would.
int OpenFile(const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// A file operation may block for a while: output the serial lines hold
// back for batching goes to the host first.
void HandOverLineOutput() {
  if (hw::Machine* machine = hw::ExistingMachine()) machine->NoteBlockingCall();
}

// Writes all of `count` bytes at the descriptor's position; false with
// errno set on failure.
bool WriteAll(int fd, const std::uint8_t* buffer, std::size_t count) {
  HandOverLineOutput();
  while (count > 0) {
    const ssize_t written = ::write(fd, buffer, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    buffer += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

void CloseDescriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

DosFile::DosFile(DosFile&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) {
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    CloseDescriptor(fd_);
    name_ = std::move(other.name_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DosFile::~DosFile() { CloseDescriptor(fd_); }

std::uint16_t OpenExisting(DosFile& file, OpenMode mode) {
  int& fd = FileAccess::Fd(file);
  CloseDescriptor(fd);
  fd = OpenFile(file.Name(), mode == OpenMode::Read ? O_RDONLY : O_RDWR, 0);
  return fd < 0 ? ResultForName(file.Name(), errno) : 0;
}

std::uint16_t CreateNew(DosFile& file) {
  int& fd = FileAccess::Fd(file);
  CloseDescriptor(fd);
  fd = OpenFile(file.Name(), O_RDWR | O_CREAT | O_EXCL, 0666);
  return fd < 0 ? ResultForName(file.Name(), errno) : 0;
}

std::uint16_t Close(DosFile& file) {
  int& fd = FileAccess::Fd(file);
  if (fd < 0) return 6;
  const int result = ::close(fd);
  fd = -1;
  // The descriptor is gone even when close reports an error.
  return result == 0 || errno == EINTR ? 0 : ResultFromErrno(errno);
}

std::uint16_t Delete(std::string_view name) {
  const std::string path(name);
  if (::unlink(path.c_str()) == 0) return 0;
  return errno == EISDIR ? 5 : ResultForName(path, errno);
}

std::int32_t FileSizeChecked(DosFile& file) {
  const int fd = RequireOpen(file, "file size");
  struct stat info {};
  if (::fstat(fd, &info) != 0) Fail(Fault::DiskRead, "file size", file.Name(), errno);
  // A size the 32-bit field cannot hold would be reported wrongly; refuse it.
  if (info.st_size > INT32_MAX) Fail(Fault::DiskRead, "file size", file.Name(), EFBIG);
  return static_cast<std::int32_t>(info.st_size);
}

std::size_t ReadChecked(DosFile& file, std::uint8_t* buffer, std::size_t count) {
  const int fd = RequireOpen(file, "file read");
  HandOverLineOutput();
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
  if (!WriteAll(fd, buffer, count)) Fail(Fault::DiskWrite, "file write", file.Name(), errno);
}

void FlushToDiskChecked(DosFile& file) {
  const int fd = RequireOpen(file, "file flush");
  // EINVAL: the descriptor is of a kind that has nothing to flush.
  if (::fsync(fd) != 0 && errno != EINVAL) Fail(Fault::DiskWrite, "file flush", file.Name(), errno);
}

void AppendTextChecked(std::string_view fileName, std::string_view text) {
  const std::string name(fileName);
  int fd = OpenFile(name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    const int error = errno;
    Fail(static_cast<Fault>(ResultForName(name, error)), "log open", name, error);
  }
  // The descriptor is closed (and the lock with it) on every way out,
  // faults included.
  struct Closer {
    int& fd;
    ~Closer() { CloseDescriptor(fd); }
  } closer{fd};

  int result;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) Fail(Fault::DiskWrite, "log lock", name, errno);

  struct stat info {};
  if (::fstat(fd, &info) != 0) Fail(Fault::DiskRead, "log size", name, errno);
  off_t end = info.st_size;
  const off_t tailStart = end > kEndMarkWindow ? end - kEndMarkWindow : 0;
  std::uint8_t tail[kEndMarkWindow];
  const auto tailLength = static_cast<std::size_t>(end - tailStart);
  std::size_t have = 0;
  while (have < tailLength) {
    const ssize_t got = ::pread(fd, tail + have, tailLength - have, tailStart + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(Fault::DiskRead, "log read", name, errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  for (std::size_t i = 0; i < have; ++i) {
    if (tail[i] == kCtrlZ) {
      end = tailStart + static_cast<off_t>(i);
      if (::ftruncate(fd, end) != 0) Fail(Fault::DiskWrite, "log cut", name, errno);
      break;
    }
  }
  if (::lseek(fd, end, SEEK_SET) < 0) Fail(Fault::DiskWrite, "log seek", name, errno);
  if (!WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
    Fail(Fault::DiskWrite, "log write", name, errno);
  }
}

}  // namespace vorbex::platform
