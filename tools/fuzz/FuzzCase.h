// One fuzz case, made entirely from its seed: a receiver case (the
// receiving engine against a correct sender over a damaged line, or against
// pure random bytes) or a sender case (the sending engine against a correct
// receiver over a damaged line, or against a chaotic one), run on the
// simulated platform in virtual time, and its verdict.
//
// Every case must end within the time its engine's time-outs allow after
// the far end's last byte, and sooner after a carrier drop:
// - receiver: 2001 hunt misses of at most 1001 ms each on a quiet line
//   (2003 s), plus 20 ms for each of at most 5120 bytes left in the ring,
//   plus 6 s for a header and a data step in progress: 2111 s; after a
//   carrier drop every wait ends within a millisecond: 2 s of misses plus
//   the ring's bytes, 105 s;
// - sender: at most eight sendings of the block on the line, each a frame
//   plus 1001 verdict misses of at most 41 ms (a 20 ms read and a 20 ms
//   pause); after a carrier drop, 1 s.
// A kept file or a sender's success is judged as KeptFileCheck.h says.
#pragma once

#include <cstdint>
#include <string>

namespace vorbex::fuzz {

enum class Outcome {
  ReceivedWhole,
  ReceiveFailed,
  SentWhole,
  SendFailed,
  Collision,      // a damaged frame or verdict whose check still matched
  EndRule,        // input that is the end signal by the protocol's rule
  ForgedVerdict,  // damage made a verdict pair
  DoubledBlock,   // a block written twice after a no-receive signal
  Fault,
};
inline constexpr int kOutcomeCount = 9;
const char* OutcomeName(Outcome outcome);

struct CaseResult {
  Outcome outcome = Outcome::Fault;
  std::string kind;   // what the case was
  std::string fault;  // why it failed
};

CaseResult RunCase(std::uint64_t caseSeed);

}  // namespace vorbex::fuzz
