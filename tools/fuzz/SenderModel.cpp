/*
 * Plays the sending side of a simulated transfer: it cuts the content into blocks, sends each as a
 * frame in small pieces, and lets pairs of equal answer bytes decide what follows. Each step
 * schedules its successor on the line's simulated clock, so control passes through callbacks
 * rather than a loop. The phase decides which answer bytes count, and a generation number, raised
 * at each change of course, makes callbacks scheduled earlier lapse. A transfer ends with a run of
 * EOT, a run of CAN, or silently.
 */
#include "tools/fuzz/SenderModel.h"

#include <algorithm>

#include "protocol/WireFormat.h"

namespace vorbex::fuzz {

namespace {

constexpr std::size_t kBlock = 2048;
constexpr std::size_t kPiece = 16;
constexpr int kMostSendings = 8;
constexpr std::uint64_t kVerdictGiveUpMicros = 1000 * 21'000;
constexpr std::uint64_t kEndPairGapMicros = 10'000;
// A cancel run outside a frame: at least this many CAN, and at most half a
// second of line time, never more than a frame.
constexpr std::uint32_t kShortestCancelRun = 10;
constexpr std::uint64_t kLongestCancelRunMicros = 500'000;
constexpr std::uint32_t kLongestFrame = 6 + 2048;

}  // namespace

// Empty content gives no blocks rather than one empty block, which Frame could not encode. 4097
// bytes give blocks of 2048, 2048 and 1.
std::vector<Bytes> SplitBlocks(const Bytes& content) {
  std::vector<Bytes> blocks;
  for (std::size_t from = 0; from < content.size(); from += kBlock) {
    const auto begin = content.begin() + static_cast<std::ptrdiff_t>(from);
    blocks.emplace_back(
        begin, begin + static_cast<std::ptrdiff_t>(std::min(kBlock, content.size() - from)));
  }
  return blocks;
}

// Works bit by bit, low bit first, from a start value of zero; the single byte 0x01 gives 0xC0C1.
std::uint16_t ReferenceCrc(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// The length field holds the size minus one, low byte first: 2048 bytes become 2047, sent as FF
// 07. The block must not be empty, or the field would wrap to 65535.
Bytes Frame(const Bytes& block) {
  const auto field = static_cast<std::uint16_t>(block.size() - 1);
  const std::uint16_t crc = ReferenceCrc(block.data(), block.size());
  Bytes frame;
  frame.reserve(6 + block.size());
  const std::uint16_t lead = protocol::SYN * 0x101;
  for (const std::uint16_t value : {lead, field, crc}) {
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  frame.insert(frame.end(), block.begin(), block.end());
  return frame;
}

SenderModel::SenderModel(FuzzLine& line, Random& random, const Bytes& content,
                         const SenderHazards& hazards)
    : line_(line),
      random_(random),
      blocks_(SplitBlocks(content)),
      stallPerMillion_(hazards.stallPerMillion),
      headerHitPerMillion_(hazards.headerHitPerMillion) {
  line_.OnProgramByte([this](std::uint8_t byte, bool genuine) { TakeByte(byte, genuine); });
}

std::size_t SenderModel::FirstSendingAt(std::size_t block) const {
  return block < firstSendingAt_.size() ? firstSendingAt_[block] : line_.Delivered().size();
}

void SenderModel::Start() {
  if (blocks_.empty()) {
    SendEndRun();
  } else {
    SendFrame();
  }
}

// The Quiet phase makes TakeByte drop the rest of an answer, so four SYN advance one block, not
// two.
void SenderModel::After(std::uint64_t delayMicros, void (SenderModel::*step)()) {
  const std::uint64_t generation = ++generation_;
  phase_ = Phase::Quiet;
  line_.Sim().At(line_.Sim().NowMicros() + delayMicros, [this, generation, step] {
    if (generation == generation_ && phase_ != Phase::Done) (this->*step)();
  });
}

void SenderModel::SendFrame() {
  if (!line_.CarrierUp()) return Finish();
  ++sendings_;
  // The sizes match only at a block's first sending, so a repeat leaves the recorded position
  // alone.
  if (firstSendingAt_.size() == block_) firstSendingAt_.push_back(line_.Delivered().size());
  frame_ = Frame(blocks_[block_]);
  phase_ = Phase::Data;
  havePrevious_ = false;
  SendPiece(++generation_, 0);
}

// One piece of the frame; the next follows when this one has gone out,
// unless a pair from the receiver stopped the frame meanwhile.
void SenderModel::SendPiece(std::uint64_t generation, std::size_t from) {
  if (generation != generation_ || phase_ != Phase::Data) return;
  const std::size_t to = std::min(frame_.size(), from + kPiece);
  Bytes piece(frame_.begin() + static_cast<std::ptrdiff_t>(from),
              frame_.begin() + static_cast<std::ptrdiff_t>(to));
  // A hit on the lead or header makes the receiver hunt through the data.
  const bool hitHeader = from == 0 && random_.Chance(headerHitPerMillion_);
  // Flips exactly one bit. The first piece has at least seven bytes, since no block is empty, so
  // the header is all there.
  if (hitHeader) piece[random_.Below(6)] ^= static_cast<std::uint8_t>(1u << random_.Below(8));
  line_.Send(piece, !hitHeader);
  if (to == frame_.size()) {
    phase_ = Phase::Verdict;
    const std::uint64_t verdictGeneration = generation_;
    line_.Sim().At(line_.LastArrivalMicros() + kVerdictGiveUpMicros, [this, verdictGeneration] {
      if (verdictGeneration == generation_ && phase_ == Phase::Verdict) GiveUp();
    });
    return;
  }
  std::uint64_t next = line_.LastArrivalMicros() + line_.CharacterMicros();
  // Of these stalls, in milliseconds, only 1100 outlasts the one second of silence ReceiverModel
  // allows within a block.
  if (random_.Chance(stallPerMillion_))
    next += 1000 * random_.Pick(std::vector<std::uint32_t>{30, 60, 400, 1100});
  line_.Sim().At(next, [this, generation, to] { SendPiece(generation, to); });
}

void SenderModel::TakeByte(std::uint8_t byte, bool genuine) {
  if (phase_ != Phase::Data && phase_ != Phase::Verdict) return;
  if (havePrevious_ && byte == previous_) {
    havePrevious_ = false;
    OnPair(byte, !genuine || !previousGenuine_);
    return;
  }
  havePrevious_ = true;
  previous_ = byte;
  previousGenuine_ = genuine;
}

// The same answer works in both phases: of four NAK and four SUB, a NAK pair restarts a frame
// still being sent, while the verdict wait passes over NAK and acts on the first SUB pair.
void SenderModel::OnPair(std::uint8_t value, bool forged) {
  const std::uint64_t reaction = random_.Between(100, 3000);
  const bool inData = phase_ == Phase::Data;
  if (value == protocol::CAN) return inData ? Finish() : GiveUp();
  if (inData && value == protocol::NAK) {
    actedOnForgedPair_ |= forged;
    return After(reaction, &SenderModel::SendAgain);
  }
  if (inData) return;
  if (value == protocol::SYN) {
    actedOnForgedPair_ |= forged;
    After(reaction, &SenderModel::NextBlock);
  } else if (value == protocol::SUB) {
    actedOnForgedPair_ |= forged;
    After(reaction, &SenderModel::SendAgain);
  }
}

void SenderModel::NextBlock() {
  const bool wasLast = block_ + 1 == blocks_.size();
  if (wasLast) return SendEndRun();
  ++block_;
  sendings_ = 0;
  SendFrame();
}

void SenderModel::SendAgain() {
  // The count includes the first sending, so a request after the eighth ends in a cancel run.
  if (sendings_ >= kMostSendings) return GiveUp();
  SendFrame();
}

void SenderModel::SendEndRun() { SendEndPair(0); }

void SenderModel::SendEndPair(int pair) {
  phase_ = Phase::Quiet;
  line_.Send(Bytes(2, protocol::EOT));
  // Pairs 0 to 4 make ten EOT in all.
  if (pair == 4) return Finish();
  const std::uint64_t generation = ++generation_;
  line_.Sim().At(line_.LastArrivalMicros() + kEndPairGapMicros, [this, generation, pair] {
    if (generation == generation_) SendEndPair(pair + 1);
  });
}

// Anywhere in the allowed range, so that the receiver meets the shortest
// run as well as the longest.
void SenderModel::GiveUp() {
  // At 1000 microseconds a character the limit is 500 bytes; at 100 the frame length caps it at
  // 2054. Above 50,000 it would fall below the shortest run.
  const auto longest = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(kLongestFrame, kLongestCancelRunMicros / line_.CharacterMicros()));
  line_.Send(Bytes(random_.Between(kShortestCancelRun, longest), protocol::CAN));
  Finish();
}

void SenderModel::Finish() {
  phase_ = Phase::Done;
  ++generation_;
}

}  // namespace vorbex::fuzz
