// The far end of a sender case: a receiver that splits what the program
// sends into frames and answers each one. A correct receiver answers a
// frame whose CRC matches with four SYN, any other with four SUB, a length
// field over 2047 with six NAK, a block that stops coming for a second with
// its no-receive signal (four NAK, four SUB), and stops at an EOT or CAN
// pair in its hunt. A short block whose header came after stray bytes may
// be a frame inside a block's data: it refuses it once, as a damaged one,
// and takes the copy sent next. A chaotic one
// answers at random instead: wrong verdicts, garbled pairs, noise, silence,
// a NAK or CAN pair in the middle of the data; it records whether it ever
// sent a SYN pair that was not a correct acknowledgement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/fuzz/FuzzLine.h"
#include "tools/fuzz/FuzzRandom.h"

namespace vorbex::fuzz {

class ReceiverModel {
 public:
  ReceiverModel(FuzzLine& line, Random& random, const Bytes& content, bool chaotic);

  // The blocks it accepted, in order: its file.
  const Bytes& File() const { return file_; }
  // It accepted a damaged frame whose CRC still matched.
  bool AcceptedCollision() const { return acceptedCollision_; }
  bool SentFalseAcknowledgement() const { return sentFalseAcknowledgement_; }

 private:
  enum class Phase { Hunt, Header, Data, Over };

  void TakeByte(std::uint8_t byte);
  void Hunt(std::uint8_t byte);
  void TakeHeaderByte(std::uint8_t byte);
  void TakeDataByte(std::uint8_t byte);
  void WatchSilence();
  void Judge();
  bool RefusedAsStray();
  void Answer(bool good);
  void AnswerChaotically(bool good);
  void Reply(Bytes bytes);

  FuzzLine& line_;
  Random& random_;
  std::vector<Bytes> blocks_;
  bool chaotic_;
  Phase phase_ = Phase::Hunt;
  bool havePrevious_ = false;
  std::uint8_t previous_ = 0;
  std::size_t huntBytes_ = 0;       // read since the last answer
  bool strayBeforeHeader_ = false;  // more than the lead before this header
  bool refusedAsStray_ = false;     // the block in hand was refused so once
  Bytes header_;
  Bytes data_;
  std::size_t expected_ = 0;
  std::uint64_t dataGeneration_ = 0;
  Bytes file_;
  std::size_t nextBlock_ = 0;
  bool acceptedCollision_ = false;
  bool sentFalseAcknowledgement_ = false;
  std::uint8_t lastReplyByte_ = 0;  // the last byte of the answer before
};

}  // namespace vorbex::fuzz
