/*
 * Drains the buffer oldest first by advancing start_.
 */
#include "platform/line/HostInput.h"

#include <algorithm>
#include <cstring>

namespace vorbex::platform::line {

std::size_t HostInput::Take(std::span<std::uint8_t> into) {
  const std::size_t count = std::min(into.size(), end_ - start_);
  if (count == 0) return 0;
  std::memcpy(into.data(), bytes_.data() + start_, count);
  start_ += count;
  // Rewinding once drained gives RefillWith, which appends at end_, the full kCapacity again.
  if (start_ == end_) start_ = end_ = 0;
  return count;
}

}  // namespace vorbex::platform::line
