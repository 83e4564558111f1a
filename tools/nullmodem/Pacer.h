// The timing and the damage of one direction of the cable, as pure logic.
//
// Each byte occupies the line for one character time, 10 bits at the baud
// rate: it has gone out no earlier than its predecessor plus that time,
// and no earlier than one character time after it was read from the
// sending side. It reaches the far side `latency` later. Times are integer
// nanoseconds on the monotonic clock; the fraction of a nanosecond that a
// character time has at most baud rates is carried over, so the schedule
// does not drift.
//
// Bit errors flip each of a byte's 8 data bits independently with the given
// probability, drawn from a generator seeded per direction, so a seed gives
// the same damage every run.
#pragma once

#include <cstdint>
#include <random>

namespace vorbex::nullmodem {

inline constexpr std::uint64_t kBitsPerCharacter = 10;
inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

class Pacer {
 public:
  Pacer(std::uint32_t baud, std::uint64_t latencyNanos);

  // The time at which a byte read at `readNanos` reaches the far side.
  std::uint64_t Schedule(std::uint64_t readNanos);
  // The line carries nothing for `durationNanos` from `nowNanos` on: the
  // bytes read from now on go out after the stall, at the line's pace.
  void Stall(std::uint64_t nowNanos, std::uint64_t durationNanos);

 private:
  std::uint64_t baud_;
  std::uint64_t latencyNanos_;
  // The time the previous byte finished going out, as whole nanoseconds
  // plus a remainder in units of 1/baud nanoseconds.
  std::uint64_t lineFreeNanos_ = 0;
  std::uint64_t remainder_ = 0;
};

class BitErrors {
 public:
  BitErrors(double rate, std::uint64_t seed);
  std::uint8_t Apply(std::uint8_t byte);

 private:
  std::mt19937_64 generator_;
  std::bernoulli_distribution flip_;
  bool active_;
};

}  // namespace vorbex::nullmodem
