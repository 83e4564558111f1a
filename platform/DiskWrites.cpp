/*
 * Moves file data to the environment's disk, retrying interrupted calls and continuing short
 * writes, and passes a DosFile's handle on when it is moved, with -1 standing for no handle
 * throughout.
 */
#include "platform/DiskWrites.h"

#include <cerrno>
#include <utility>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/HostDisk.h"
#include "platform/hw/MachineMoments.h"

namespace vorbex::platform {

namespace disk {

namespace {

// Returns how many bytes were written, fewer only on failure (errno set).
std::size_t WriteUpTo(int fd, const std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // A short write resumes where it stopped: with count 10 and 4 bytes taken, the next call
    // offers 6 bytes from buffer + 4.
    const ssize_t written = Env().WriteToDisk(fd, buffer + done, count - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    if (written == 0) {
      errno = ENOSPC;
      return done;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

}  // namespace

void HandOverLineOutput() {
  hw::TellBusy();
  hw::TellAboutToWait();
}

bool WriteAll(int fd, const std::uint8_t* buffer, std::size_t count) {
  HandOverLineOutput();
  return WriteUpTo(fd, buffer, count) == count;
}

bool Flush(int fd) {
  int result;
  do {
    result = Env().SyncToDisk(fd);
  } while (result != 0 && errno == EINTR);
  // errno is consulted only after a failed sync, so a stale value cannot matter.
  return result == 0 || errno == EINVAL || errno == EROFS;
}

void CloseStored(int& fd) {
  if (fd >= 0) HostCloseFile(fd);
  fd = -1;
}

}  // namespace disk

DosFile::DosFile(DosFile&& other) noexcept : name_(std::move(other.name_)), fd_(other.fd_) {
  // Otherwise both destructors would close the same handle.
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  // Self-assignment would close the object's own handle and lose it.
  if (this != &other) {
    disk::CloseStored(fd_);
    name_ = std::move(other.name_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DosFile::~DosFile() { disk::CloseStored(fd_); }

}  // namespace vorbex::platform
