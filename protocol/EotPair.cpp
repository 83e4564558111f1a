#include "protocol/EotPair.h"

#include <algorithm>

#include "protocol/WireFormat.h"

namespace vorbex::protocol {
namespace {

// After the pair that the hunt reads, at most this many bytes of the five
// pairs can follow.
constexpr std::size_t kEndRunRest = 8;
// Noise can add or damage a byte or two of an end run; more than that, and
// the bytes are another stream.
constexpr std::size_t kNoiseAllowance = 2;

bool HoldsCancelPair(std::span<const std::uint8_t> bytes) {
  return std::adjacent_find(bytes.begin(), bytes.end(), [](std::uint8_t a, std::uint8_t b) {
           return a == CAN && b == CAN;
         }) != bytes.end();
}

std::size_t NotEotLike(std::span<const std::uint8_t> bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return !EotLike(byte); }));
}

}  // namespace

bool EotLike(std::uint8_t byte) {
  const auto difference = static_cast<std::uint8_t>(byte ^ EOT);
  return (difference & (difference - 1)) == 0;
}

EotPairMeaning JudgeEotPair(const EotPairEvidence& evidence) {
  // The hunt honours a cancel pair wherever it meets one; so does this.
  if (HoldsCancelPair(evidence.after)) return EotPairMeaning::Cancel;
  if (evidence.afterRefusal) return EotPairMeaning::Data;
  const std::size_t foreignAfter = NotEotLike(evidence.after);
  if (evidence.strayBefore == 0 && foreignAfter == 0 && evidence.after.size() <= kEndRunRest) {
    return EotPairMeaning::End;
  }
  const bool fewStray = evidence.strayBefore + foreignAfter <= kNoiseAllowance;
  if (fewStray && evidence.after.size() <= kEndRunRest + kNoiseAllowance) {
    return EotPairMeaning::PossibleEnd;
  }
  return EotPairMeaning::Data;
}

}  // namespace vorbex::protocol
