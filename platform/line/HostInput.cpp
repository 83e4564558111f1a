#include "platform/line/HostInput.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vorbex::platform::line {

std::size_t HostInput::Take(std::span<std::uint8_t> into) {
  const std::size_t count = std::min(into.size(), end_ - start_);
  if (count == 0) return 0;
  std::memcpy(into.data(), bytes_.data() + start_, count);
  start_ += count;
  if (start_ == end_) start_ = end_ = 0;
  return count;
}

ssize_t HostInput::Refill(int fd, std::uint64_t nowMicros) {
  lookNow_ = false;
  lastTryAtMicros_ = nowMicros;
  // Appends after what is still buffered, so nothing is ever overwritten
  // (the buffer is empty whenever the backends call this).
  const ssize_t got = ::read(fd, bytes_.data() + end_, bytes_.size() - end_);
  if (got > 0) end_ += static_cast<std::size_t>(got);
  return got;
}

}  // namespace vorbex::platform::line
