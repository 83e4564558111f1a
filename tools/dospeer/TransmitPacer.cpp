/*
 * Keeps the earliest start of the next byte, one character time after the last planned or actual
 * start.
 */
#include "tools/dospeer/TransmitPacer.h"

namespace vorbex::dospeer {

namespace {
constexpr std::uint64_t kBitsPerCharacter = 10;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
}  // namespace

// A baud of 0 counts as 1, which avoids a division by zero.
TransmitPacer::TransmitPacer(std::uint32_t baud)
    : characterNanos_(kBitsPerCharacter * kNanosPerSecond / (baud == 0 ? 1 : baud)) {}

void TransmitPacer::Sent(std::uint64_t nowNanos) {
  const bool onTime = anySent_ && nowNanos < nextStartNanos_ + characterNanos_;
  const std::uint64_t startNanos = onTime ? nextStartNanos_ : nowNanos;
  nextStartNanos_ = startNanos + characterNanos_;
  anySent_ = true;
}

}  // namespace vorbex::dospeer
