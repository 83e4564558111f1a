// The far end of a receiver case: a correct sender of one file. It sends a
// frame per block and reacts to the receiver's verdicts as the sending
// engine does: the next block after a SYN pair, the same block again after
// a SUB pair (or a NAK pair while its data go out), at most eight sendings
// of a block and then a cancel run, an end at a CAN pair (with a cancel run
// when it came in the verdict wait), a cancel run after 21 s without a
// verdict, and five EOT pairs 10 ms apart after the last block. A cancel
// run, sent between frames, is 10 CAN to half a second of line time and
// never more than a frame. Its frames go out in 16-byte pieces, as from a
// transmit FIFO, and may stall for a while between pieces; a sending's
// header may be hit by damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/fuzz/FuzzLine.h"
#include "tools/fuzz/FuzzRandom.h"

namespace vorbex::fuzz {

// A block of 2048 bytes, the last one shorter; no block for an empty file,
// and none after a last block of 2048 bytes.
std::vector<Bytes> SplitBlocks(const Bytes& content);
Bytes Frame(const Bytes& block);
std::uint16_t ReferenceCrc(const std::uint8_t* data, std::size_t size);

struct SenderHazards {
  std::uint32_t stallPerMillion = 0;      // per 16-byte piece: a pause before it
  std::uint32_t headerHitPerMillion = 0;  // per sending: one bit of its first six bytes damaged
};

class SenderModel {
 public:
  SenderModel(FuzzLine& line, Random& random, const Bytes& content, const SenderHazards& hazards);
  void Start();

  bool Done() const { return phase_ == Phase::Done; }
  // It went on to the next block, or sent a block again, on a pair that
  // line damage had made.
  bool ActedOnForgedPair() const { return actedOnForgedPair_; }
  // Index in the line's record of the first byte of block k's first sending.
  std::size_t FirstSendingAt(std::size_t block) const;
  std::size_t BlockCount() const { return blocks_.size(); }

 private:
  enum class Phase { Quiet, Data, Verdict, Done };

  void SendFrame();
  void SendPiece(std::uint64_t generation, std::size_t from);
  void TakeByte(std::uint8_t byte, bool genuine);
  void OnPair(std::uint8_t value, bool forged);
  void After(std::uint64_t delayMicros, void (SenderModel::*step)());
  void NextBlock();
  void SendAgain();
  void SendEndRun();
  void SendEndPair(int pair);
  void GiveUp();
  void Finish();

  FuzzLine& line_;
  Random& random_;
  std::vector<Bytes> blocks_;
  std::uint32_t stallPerMillion_;
  std::uint32_t headerHitPerMillion_;
  std::size_t block_ = 0;
  int sendings_ = 0;
  Bytes frame_;
  Phase phase_ = Phase::Quiet;
  std::uint64_t generation_ = 0;
  bool havePrevious_ = false;
  std::uint8_t previous_ = 0;
  bool previousGenuine_ = false;
  bool actedOnForgedPair_ = false;
  std::vector<std::size_t> firstSendingAt_;
};

}  // namespace vorbex::fuzz
