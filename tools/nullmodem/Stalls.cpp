/*
 * Turns the running byte count into stall starts and moves the arrival times of queued bytes.
 */
#include "tools/nullmodem/Stalls.h"

#include <algorithm>

namespace vorbex::nullmodem {

StallSchedule::StallSchedule(std::optional<std::uint64_t> afterBytes,
                             std::optional<std::uint64_t> everyBytes)
    : nextBytes_(afterBytes ? afterBytes : everyBytes), everyBytes_(everyBytes) {}

std::uint64_t StallSchedule::BytesBeforeNext(std::uint64_t carriedBytes) const {
  if (!nextBytes_) return UINT64_MAX;
  return *nextBytes_ > carriedBytes ? *nextBytes_ - carriedBytes : 0;
}

bool StallSchedule::Begins(std::uint64_t carriedBytes) {
  if (!nextBytes_ || carriedBytes < *nextBytes_) return false;
  // Steps from the planned count, not from carriedBytes, so a late call does not shift later
  // stalls.
  if (everyBytes_) {
    *nextBytes_ += *everyBytes_;
  } else {
    nextBytes_.reset();
  }
  return true;
}

void HoldBack(ByteQueue& queue, std::size_t from, std::uint64_t nowNanos,
              std::uint64_t durationNanos) {
  for (std::size_t i = from; i < queue.size(); ++i) {
    // Due times stay in order: at now 100 with a stall of 50, 90 and 120 become 150 and 170.
    queue[i].first = std::max(queue[i].first, nowNanos) + durationNanos;
  }
}

}  // namespace vorbex::nullmodem
