// The verdict on a file that a receive kept, from what the line carried.
//
// A kept file must be exactly what the sender sent. When it is not, the
// line's record may still explain it by a known limit of the protocol, and
// then the case is counted as that limit, not failed:
// - a collision: a frame on the line that no sender sent (damage or noise)
//   whose CRC-16 matches anyway, accepted as a block;
// - the end rule: the file stops short, and the line carried an EOT pair
//   followed only by a few EOT-like bytes and then quiet (at least 50 ms),
//   which is the end signal by the protocol's rule, wherever it came from,
//   and the receive returned when that quiet had begun;
// - a forged verdict: the sender went on, or sent a block again, on a pair
//   that damage had made, so a block is missing or doubled;
// - a doubled block after the receiver's own no-receive signal (no block
//   numbers: a lost acknowledgement followed by that signal doubles one).
// Anything else is a fault of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fuzz/FuzzLine.h"

namespace vorbex::fuzz {

enum class KeptVerdict { Whole, Collision, EndRule, ForgedVerdict, DoubledBlock, Fault };

// When the receive returned, and when the carrier dropped (0: never).
struct ReceiveEnd {
  std::uint64_t micros = 0;
  std::uint64_t carrierDropMicros = 0;
};

struct LineEvidence {
  const std::vector<Arrival>* delivered = nullptr;
  // Where the search for an end signal starts, given how many distinct
  // blocks the file holds.
  std::vector<std::size_t> firstSendingAt;  // per block; absent: none sent
  bool senderActedOnForgedPair = false;
  bool receiverSentNoReceive = false;
  ReceiveEnd end;
};

KeptVerdict JudgeKeptFile(const Bytes& kept, const Bytes& content, const LineEvidence& evidence,
                          std::string& why);

// An EOT pair at or after `from` followed only by EOT-like bytes (at most
// eight) and then at least 50 ms without a byte, after which the receive
// returned.
bool EndSignalOnLine(const std::vector<Arrival>& delivered, std::size_t from,
                     const ReceiveEnd& end);

}  // namespace vorbex::fuzz
