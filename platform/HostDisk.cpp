/*
 * Passes each operation to one POSIX call without retrying, so a short write returns its smaller
 * count.
 */
#include "platform/HostDisk.h"

#include <unistd.h>

namespace vorbex::platform {

ssize_t HostWriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}

int HostSyncToDisk(int fd) { return ::fsync(fd); }

void HostCloseFile(int fd) { ::close(fd); }

}  // namespace vorbex::platform
