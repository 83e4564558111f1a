// The monotonic clock in nanoseconds, the one time base of the far side.
#pragma once

#include <time.h>

#include <cstdint>

namespace vorbex::dospeer {

inline constexpr std::uint64_t kNanosPerMilli = 1'000'000;

inline std::uint64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace vorbex::dospeer
