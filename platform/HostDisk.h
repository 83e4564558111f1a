// The host's own write and flush of the handle a DosFile holds, as write(2)
// and fsync(2) have them: the bytes written or -1, and 0 or -1, with errno
// set on failure. The host environment's disk is these calls; a test's disk
// (sim::TestDisk) puts its limits around them. One source per host system:
// HostDisk.cpp on POSIX, win/WinHostDisk.cpp on Win32.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/Environment.h"

namespace vorbex::platform {

ssize_t HostWriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count);
int HostSyncToDisk(int fd);
void HostCloseFile(int fd);

// The part of every host's environment that is its disk: the host's own
// calls, with no limit.
class HostDiskEnvironment : public Environment {
 public:
  ssize_t WriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count) final {
    return HostWriteToDisk(fd, bytes, count);
  }
  int SyncToDisk(int fd) final { return HostSyncToDisk(fd); }
};

}  // namespace vorbex::platform
