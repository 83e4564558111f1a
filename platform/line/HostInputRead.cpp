/*
 * Supplies POSIX read() to RefillWith, which keeps the buffer's bookkeeping; read()'s result comes
 * back unchanged.
 */
#include <unistd.h>

#include "platform/line/HostInput.h"

namespace vorbex::platform::line {

ssize_t HostInput::Refill(int fd, std::uint64_t nowMicros) {
  return RefillWith([fd](std::uint8_t* into, std::size_t count) { return ::read(fd, into, count); },
                    nowMicros);
}

}  // namespace vorbex::platform::line
