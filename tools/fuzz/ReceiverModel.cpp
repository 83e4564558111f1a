#include "tools/fuzz/ReceiverModel.h"

#include <algorithm>

#include "protocol/WireFormat.h"
#include "tools/fuzz/SenderModel.h"

namespace vorbex::fuzz {

namespace {

constexpr std::size_t kBlock = 2048;
constexpr std::uint64_t kDataSilenceMicros = 1'000'000;
constexpr std::uint16_t kLargestLengthField = 2047;

bool HoldsSynPair(const Bytes& bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] == protocol::SYN && bytes[i - 1] == protocol::SYN) return true;
  }
  return false;
}

}  // namespace

ReceiverModel::ReceiverModel(FuzzLine& line, Random& random, const Bytes& content, bool chaotic)
    : line_(line), random_(random), blocks_(SplitBlocks(content)), chaotic_(chaotic) {
  line_.OnProgramByte([this](std::uint8_t byte, bool) { TakeByte(byte); });
}

void ReceiverModel::TakeByte(std::uint8_t byte) {
  switch (phase_) {
    case Phase::Hunt: return Hunt(byte);
    case Phase::Header: return TakeHeaderByte(byte);
    case Phase::Data: return TakeDataByte(byte);
    case Phase::Over: return;
  }
}

void ReceiverModel::Hunt(std::uint8_t byte) {
  ++huntBytes_;
  if (havePrevious_ && byte == previous_) {
    havePrevious_ = false;
    if (byte == protocol::SYN) {
      strayBeforeHeader_ = huntBytes_ > 2;
      header_.clear();
      phase_ = Phase::Header;
    } else if (byte == protocol::EOT || byte == protocol::CAN) {
      phase_ = Phase::Over;
    }
    return;
  }
  havePrevious_ = true;
  previous_ = byte;
}

void ReceiverModel::TakeHeaderByte(std::uint8_t byte) {
  header_.push_back(byte);
  if (header_.size() < 4) return;
  const auto field = static_cast<std::uint16_t>(header_[0] | header_[1] << 8);
  if (field > kLargestLengthField) {
    phase_ = Phase::Hunt;
    Reply(Bytes(6, protocol::NAK));
    return;
  }
  expected_ = std::size_t{field} + 1;
  data_.clear();
  phase_ = Phase::Data;
  WatchSilence();
}

void ReceiverModel::TakeDataByte(std::uint8_t byte) {
  data_.push_back(byte);
  if (data_.size() == expected_) return Judge();
  if (chaotic_ && random_.Chance(2000)) {
    const bool cancel = random_.Chance(200'000);
    phase_ = cancel ? Phase::Over : Phase::Hunt;
    Reply(cancel ? Bytes(2, protocol::CAN) : Bytes(4, protocol::NAK));
    return;
  }
  WatchSilence();
}

// A block whose bytes stop coming for a second is answered with the
// no-receive signal: a sender still in its data step acts only on a NAK or
// CAN pair, one in its verdict wait sends the block again at the SUB pair.
void ReceiverModel::WatchSilence() {
  const std::uint64_t generation = ++dataGeneration_;
  line_.Sim().At(line_.Sim().NowMicros() + kDataSilenceMicros, [this, generation] {
    if (generation == dataGeneration_ && phase_ == Phase::Data) {
      phase_ = Phase::Hunt;
      Reply(Bytes{protocol::NAK, protocol::NAK, protocol::NAK, protocol::NAK, protocol::SUB,
                  protocol::SUB, protocol::SUB, protocol::SUB});
    }
  });
}

void ReceiverModel::Judge() {
  ++dataGeneration_;
  phase_ = Phase::Hunt;
  havePrevious_ = false;
  const std::uint16_t crc = static_cast<std::uint16_t>(header_[2] | header_[3] << 8);
  const bool good = ReferenceCrc(data_.data(), data_.size()) == crc;
  if (chaotic_) return AnswerChaotically(good);
  if (good && RefusedAsStray()) return Answer(false);
  if (good) {
    // A frame the program sends again after a lost acknowledgement is the
    // block before; anything else that is not the next block came through
    // damage with its CRC intact.
    const bool next = nextBlock_ < blocks_.size() && data_ == blocks_[nextBlock_];
    acceptedCollision_ |= !next && !(nextBlock_ > 0 && data_ == blocks_[nextBlock_ - 1]);
    if (next) ++nextBlock_;
    file_.insert(file_.end(), data_.begin(), data_.end());
  }
  Answer(good);
}

bool ReceiverModel::RefusedAsStray() {
  if (data_.size() == kBlock || !strayBeforeHeader_ || refusedAsStray_) return false;
  refusedAsStray_ = true;
  return true;
}

void ReceiverModel::Answer(bool good) {
  if (good) refusedAsStray_ = false;
  Reply(Bytes(4, good ? protocol::SYN : protocol::SUB));
}

void ReceiverModel::AnswerChaotically(bool good) {
  Bytes reply;
  switch (random_.Below(7)) {
    case 0:
    case 1: reply = Bytes(4, good ? protocol::SYN : protocol::SUB); break;
    case 2: reply = Bytes(4, good ? protocol::SUB : protocol::SYN); break;
    case 3:
      reply = {random_.Pick(std::vector<std::uint8_t>{protocol::SYN, protocol::SUB, protocol::CAN}),
               random_.Byte()};
      break;
    case 4: reply = NoiseBytes(random_, random_.Between(1, 12)); break;
    case 5: break;  // silence
    default: reply = Bytes(random_.Between(2, 12), protocol::CAN); break;
  }
  if (good && reply == Bytes(4, protocol::SYN)) {
    file_.insert(file_.end(), data_.begin(), data_.end());
  } else {
    // A SYN that ends the answer before makes a pair with one that starts
    // this one: the sender reads them as one.
    Bytes joined{lastReplyByte_};
    joined.insert(joined.end(), reply.begin(), reply.end());
    sentFalseAcknowledgement_ |= HoldsSynPair(joined);
  }
  if (random_.Chance(20'000)) line_.DropCarrier();
  Reply(std::move(reply));
}

// An answer empties the receiver's ring: the hunt that follows starts clean.
void ReceiverModel::Reply(Bytes bytes) {
  huntBytes_ = 0;
  if (!bytes.empty()) lastReplyByte_ = bytes.back();
  const std::uint64_t at = line_.Sim().NowMicros() + random_.Between(50, 2000);
  line_.Sim().At(at, [this, reply = std::move(bytes)] { line_.Send(reply); });
}

}  // namespace vorbex::fuzz
