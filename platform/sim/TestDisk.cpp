/*
 * Passes writes and flushes on to the host's calls, with one byte budget shared by all
 * descriptors.
 */
#include "platform/sim/TestDisk.h"

#include <algorithm>
#include <cerrno>

#include "platform/HostDisk.h"

namespace vorbex::sim {

ssize_t TestDisk::Write(int descriptor, const std::uint8_t* bytes, std::size_t count) {
  if (!bytesLeft_) return platform::HostWriteToDisk(descriptor, bytes, count);
  if (*bytesLeft_ == 0 && count > 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t written =
      platform::HostWriteToDisk(descriptor, bytes, std::min(count, *bytesLeft_));
  // Only bytes really written are charged: with 10 left, a write of 16 asks the host for 10.
  if (written > 0) *bytesLeft_ -= static_cast<std::size_t>(written);
  return written;
}

int TestDisk::Sync(int descriptor) {
  const int result = platform::HostSyncToDisk(descriptor);
  // The observer may change errno, so the flush's own value is kept across it.
  const int error = errno;
  if (observer_) observer_(descriptor);
  errno = error;
  return result;
}

}  // namespace vorbex::sim
