/*
 * Counts, for each register on its own, the reads that repeated the last value, so a read can be
 * judged before it is noted.
 */
#include "platform/tuning/PollWatch.h"

namespace vorbex::platform::tuning {

bool PollWatch::MayBePolling(std::size_t reg) const {
  return seen_[reg].read && seen_[reg].repeats >= kFreeRepeats;
}

bool PollWatch::IsPolling(std::size_t reg, std::uint8_t value) const {
  return MayBePolling(reg) && seen_[reg].value == value;
}

void PollWatch::NoteStatusRead(std::size_t reg, std::uint8_t value) {
  Seen& seen = seen_[reg];
  // Reads of 0, 0, 0 leave repeats at 0, 1, 2, so a fourth 0 is a poll.
  seen.repeats = seen.read && seen.value == value ? seen.repeats + 1 : 0;
  seen.read = true;
  seen.value = value;
}

}  // namespace vorbex::platform::tuning
