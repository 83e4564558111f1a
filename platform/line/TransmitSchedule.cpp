/*
 * Keeps one moment, when the line will fall idle; each byte taken pushes it a character later, and
 * fullness and wake times follow from its distance to now.
 */
#include "platform/line/TransmitSchedule.h"

#include <algorithm>

namespace vorbex::platform::line {

namespace {
constexpr std::uint64_t kBitsPerCharacter = 10;  // start, 8 data, stop
constexpr std::uint32_t kAssumedBitsPerSecond = 9600;
}  // namespace

void TransmitSchedule::SetSpeed(std::uint32_t bitsPerSecond) {
  const std::uint64_t pace = bitsPerSecond != 0 ? bitsPerSecond : kAssumedBitsPerSecond;
  // Rounded up: the schedule never runs ahead of the line.
  characterNanos_ = (kBitsPerCharacter * 1'000'000'000 + pace - 1) / pace;
  const std::uint64_t ahead = reach_.aheadNanos / characterNanos_;
  // At 230400 a character takes 43403 ns, so 3 ms ahead gives 69; the clamp needs leastDepth <=
  // mostDepth.
  depth_ = std::clamp<std::size_t>(ahead, reach_.leastDepth, reach_.mostDepth);
  const std::uint64_t wakeCharacters =
      (reach_.wakeMarginNanos + characterNanos_ - 1) / characterNanos_;
  wakeBacklogNanos_ = std::max<std::uint64_t>(wakeCharacters, 1) * characterNanos_;
}

bool TransmitSchedule::Full(std::uint64_t nowNanos) {
  const std::uint64_t backlog = Backlog(nowNanos);
  // Two thresholds: full_ remembers which applies, so the answer depends on earlier calls.
  full_ = full_ ? backlog > wakeBacklogNanos_ : backlog >= depth_ * characterNanos_;
  return full_;
}

void TransmitSchedule::Take(std::uint64_t nowNanos) {
  // After an idle gap the byte starts now; unused line time earns no credit.
  freeAtNanos_ = std::max(nowNanos, freeAtNanos_) + characterNanos_;
}

std::uint64_t TransmitSchedule::WakeMicros(std::uint64_t nowNanos) {
  return Full(nowNanos) ? WakeLevelAtMicros() : 0;
}

}  // namespace vorbex::platform::line
