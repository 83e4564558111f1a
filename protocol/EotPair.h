// What an EOT pair met in the header hunt means. The sender ends the file
// with five EOT pairs after an accepted block, on a quiet line; the same
// pair inside a block's data is read by the hunt when the block's lead or
// length was damaged. What surrounds the pair tells the two apart: the
// bytes the hunt read before it, and what followed it until the line went
// quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorbex::protocol {

enum class EotPairMeaning {
  End,          // the sender's end run, untouched
  PossibleEnd,  // an end run touched by noise, or data: the sender's answer decides
  Cancel,       // a cancel run follows: the sender gave up after its end run
  Data,         // part of a block's data
};

struct EotPairEvidence {
  // Bytes the hunt read before the pair that an end run cannot hold.
  std::size_t strayBefore = 0;
  // The hunt follows a refused block, whose frame may still be coming: the
  // end run only ever follows an accepted block.
  bool afterRefusal = false;
  // What followed the pair until the line was quiet.
  std::span<const std::uint8_t> after;
};

// An EOT, or a byte that an error on the line made of one (one bit differs).
bool EotLike(std::uint8_t byte);

EotPairMeaning JudgeEotPair(const EotPairEvidence& evidence);

}  // namespace vorbex::protocol
