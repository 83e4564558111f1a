/*
 * Works out when each byte reaches the far end, by moving one line-free time forward per character
 * or stall, and flips bits at a given rate from a seeded generator.
 */
#include "tools/nullmodem/Pacer.h"

namespace vorbex::nullmodem {

Pacer::Pacer(std::uint32_t baud, std::uint64_t latencyNanos)
    : baud_(baud), latencyNanos_(latencyNanos) {}

// Expects calls in sending order: a byte read while the line is busy queues behind the earlier
// ones, and an idle line restarts at the read time.
std::uint64_t Pacer::Schedule(std::uint64_t readNanos) {
  if (readNanos > lineFreeNanos_) {
    lineFreeNanos_ = readNanos;
    remainder_ = 0;
  }
  // One character time is kBitsPerCharacter * 1e9 / baud nanoseconds.
  const std::uint64_t scaled = kBitsPerCharacter * kNanosPerSecond + remainder_;
  lineFreeNanos_ += scaled / baud_;
  // Carrying the remainder stops rounding from adding up: at 115200 baud characters take 86805,
  // 86806, then 86805 ns.
  remainder_ = scaled % baud_;
  return lineFreeNanos_ + latencyNanos_;
}

// Bytes already scheduled keep their times; only later ones move.
void Pacer::Stall(std::uint64_t nowNanos, std::uint64_t durationNanos) {
  if (nowNanos > lineFreeNanos_) {
    lineFreeNanos_ = nowNanos;
    remainder_ = 0;
  }
  lineFreeNanos_ += durationNanos;
}

BitErrors::BitErrors(double rate, std::uint64_t seed)
    : generator_(seed), flip_(rate), active_(rate > 0.0) {}

std::uint8_t BitErrors::Apply(std::uint8_t byte) {
  // Without errors the generator is not drawn from at all.
  if (!active_) return byte;
  for (int bit = 0; bit < 8; ++bit) {
    if (flip_(generator_)) byte = static_cast<std::uint8_t>(byte ^ (1u << bit));
  }
  return byte;
}

}  // namespace vorbex::nullmodem
