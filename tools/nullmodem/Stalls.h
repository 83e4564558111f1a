// When the cable stalls, and what a stall does to the bytes on their way,
// as pure logic.
//
// A stall stops the whole line, both directions, for a while: nothing is
// written to either end, and then everything goes on where it stood. The
// stalls come after byte counts, counted as --hangup-after-bytes counts
// (bytes carried, both directions together): the first after
// `afterBytes`, then again after every further `everyBytes` (alone, it
// places the first too). The cable carries exactly the count before a
// stall begins.
//
// Nothing is lost and nothing bunches up: every byte not yet handed over
// arrives the stall's length later than it would have (one already due
// arrives when the stall ends), and the line's pace goes on from there
// (Pacer::Stall), so the far program meets a silence of the stall's length
// in the middle of a paced stream, as when a sender stops for a while.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/nullmodem/Delivery.h"

namespace vorbex::nullmodem {

class StallSchedule {
 public:
  StallSchedule(std::optional<std::uint64_t> afterBytes, std::optional<std::uint64_t> everyBytes);

  // How many more bytes may be carried before the next stall begins;
  // UINT64_MAX when no stall is to come.
  std::uint64_t BytesBeforeNext(std::uint64_t carriedBytes) const;
  // True when `carriedBytes` has reached the next stall's count, which then
  // begins; the schedule moves on to the one after it.
  bool Begins(std::uint64_t carriedBytes);

 private:
  std::optional<std::uint64_t> nextBytes_;
  std::optional<std::uint64_t> everyBytes_;
};

// Holds back every byte of `queue` from index `from` on for a stall of
// `durationNanos` that begins at `nowNanos`.
void HoldBack(ByteQueue& queue, std::size_t from, std::uint64_t nowNanos,
              std::uint64_t durationNanos);

}  // namespace vorbex::nullmodem
