#include "platform/sim/TestDisk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorbex::sim {

ssize_t TestDisk::Write(int descriptor, const std::uint8_t* bytes, std::size_t count) {
  if (!bytesLeft_) return ::write(descriptor, bytes, count);
  if (*bytesLeft_ == 0 && count > 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t written = ::write(descriptor, bytes, std::min(count, *bytesLeft_));
  if (written > 0) *bytesLeft_ -= static_cast<std::size_t>(written);
  return written;
}

int TestDisk::Sync(int descriptor) {
  const int result = ::fsync(descriptor);
  const int error = errno;
  if (observer_) observer_(descriptor);
  errno = error;
  return result;
}

}  // namespace vorbex::sim
