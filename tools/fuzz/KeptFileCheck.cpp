#include "tools/fuzz/KeptFileCheck.h"

#include <algorithm>
#include <array>
#include <limits>

#include "protocol/WireFormat.h"
#include "tools/fuzz/SenderModel.h"

namespace vorbex::fuzz {

namespace {

constexpr std::size_t kBlock = 2048;
constexpr std::uint64_t kEndQuietMicros = 50'000;
constexpr std::size_t kEndRunRest = 8;
// How far the receive's return may lie from the moment the line turned
// quiet after an end signal: a millisecond's wait granularity before, and
// the engine's longest quiet wait after.
constexpr std::uint64_t kEndTolerance = 5'000;
constexpr std::uint64_t kEndLatest = 1'000'000;

bool EotLike(std::uint8_t byte) {
  const auto difference = static_cast<std::uint8_t>(byte ^ protocol::EOT);
  return (difference & (difference - 1)) == 0;  // equal, or one bit apart
}

struct LineFrame {
  std::size_t start;
  std::size_t end;  // one past its last data byte
  Bytes data;
};

// Every stretch of the line that reads as a frame with a matching CRC.
std::vector<LineFrame> FramesOnLine(const std::vector<Arrival>& line) {
  std::vector<LineFrame> frames;
  for (std::size_t i = 0; i + 6 < line.size(); ++i) {
    if (line[i].value != protocol::SYN || line[i + 1].value != protocol::SYN) continue;
    const std::size_t field = line[i + 2].value | std::size_t{line[i + 3].value} << 8;
    if (field > kBlock - 1 || i + 6 + field + 1 > line.size()) continue;
    Bytes data(field + 1);
    for (std::size_t k = 0; k <= field; ++k) data[k] = line[i + 6 + k].value;
    const std::uint16_t crc =
        static_cast<std::uint16_t>(line[i + 4].value | line[i + 5].value << 8);
    if (ReferenceCrc(data.data(), data.size()) == crc)
      frames.push_back({i, i + 6 + field + 1, std::move(data)});
  }
  return frames;
}

// Whether the file is a sequence of frames of the line, in line order, of
// which at least one is foreign (carries no block of the sender's file).
bool ExplainedByForeignFrames(const Bytes& kept, const std::vector<LineFrame>& frames,
                              const std::vector<Bytes>& blocks) {
  constexpr std::size_t kUnreached = std::numeric_limits<std::size_t>::max();
  // Per file offset and per "a foreign frame is used": the earliest line
  // position after the frames that reach it.
  std::vector<std::array<std::size_t, 2>> lineEnd(kept.size() + 1, {kUnreached, kUnreached});
  lineEnd[0][0] = 0;
  for (std::size_t offset = 0; offset < kept.size(); ++offset) {
    for (int foreignSoFar = 0; foreignSoFar < 2; ++foreignSoFar) {
      if (lineEnd[offset][foreignSoFar] == kUnreached) continue;
      for (const LineFrame& frame : frames) {
        if (frame.start < lineEnd[offset][foreignSoFar] || offset + frame.data.size() > kept.size())
          continue;
        if (!std::equal(frame.data.begin(), frame.data.end(),
                        kept.begin() + static_cast<std::ptrdiff_t>(offset))) {
          continue;
        }
        const bool foreign = std::find(blocks.begin(), blocks.end(), frame.data) == blocks.end();
        std::size_t& reached =
            lineEnd[offset + frame.data.size()][foreignSoFar | (foreign ? 1 : 0)];
        reached = std::min(reached, frame.end);
      }
    }
  }
  return lineEnd[kept.size()][1] != kUnreached;
}

struct BlockSequence {
  bool parsed = false;
  std::size_t distinct = 0;  // blocks 0..distinct-1 are in the file
  bool doubled = false;
  bool skipped = false;
};

// Reads the file as whole blocks of the sender's file, in the order kept:
// each the next block, the one before again, or one further on.
BlockSequence ReadAsBlocks(const Bytes& kept, const std::vector<Bytes>& blocks) {
  BlockSequence sequence;
  std::size_t expected = 0;
  for (std::size_t offset = 0; offset < kept.size(); offset += kBlock) {
    const std::size_t size = std::min(kBlock, kept.size() - offset);
    const auto chunk = kept.begin() + static_cast<std::ptrdiff_t>(offset);
    std::size_t k = expected == 0 ? 0 : expected - 1;
    while (k < blocks.size() &&
           !(blocks[k].size() == size && std::equal(blocks[k].begin(), blocks[k].end(), chunk))) {
      ++k;
    }
    if (k == blocks.size()) return sequence;
    sequence.doubled |= k + 1 == expected;
    sequence.skipped |= k > expected;
    expected = std::max(expected, k + 1);
  }
  sequence.parsed = true;
  sequence.distinct = expected;
  return sequence;
}

}  // namespace

bool EndSignalOnLine(const std::vector<Arrival>& delivered, std::size_t from,
                     const ReceiveEnd& end) {
  for (std::size_t i = from; i + 1 < delivered.size(); ++i) {
    if (delivered[i].value != protocol::EOT || delivered[i + 1].value != protocol::EOT) continue;
    std::size_t last = i + 1;
    bool endLike = true;
    while (last + 1 < delivered.size() &&
           delivered[last + 1].micros - delivered[last].micros < kEndQuietMicros) {
      if (!EotLike(delivered[last + 1].value) || last + 1 - (i + 1) > kEndRunRest) {
        endLike = false;
        break;
      }
      ++last;
    }
    if (!endLike) continue;
    // The receive took it as the end: it returned once the line had been
    // quiet after the run, or once the carrier was gone meanwhile.
    const std::uint64_t runEnd = delivered[last].micros;
    const std::uint64_t quietFrom =
        end.carrierDropMicros > runEnd && end.carrierDropMicros < runEnd + kEndQuietMicros
            ? end.carrierDropMicros
            : runEnd + kEndQuietMicros;
    if (end.micros + kEndTolerance >= quietFrom && end.micros <= quietFrom + kEndLatest)
      return true;
  }
  return false;
}

KeptVerdict JudgeKeptFile(const Bytes& kept, const Bytes& content, const LineEvidence& evidence,
                          std::string& why) {
  if (kept == content) return KeptVerdict::Whole;
  const std::vector<Bytes> blocks = SplitBlocks(content);
  const BlockSequence sequence = ReadAsBlocks(kept, blocks);
  if (sequence.parsed) {
    const bool shortFile = sequence.distinct < blocks.size();
    const std::size_t searchBlock = sequence.distinct == 0 ? 0 : sequence.distinct - 1;
    const std::size_t from = searchBlock < evidence.firstSendingAt.size()
                                 ? evidence.firstSendingAt[searchBlock]
                                 : evidence.delivered->size();
    const bool endExcused = !shortFile || EndSignalOnLine(*evidence.delivered, from, evidence.end);
    const bool skipExcused = !sequence.skipped || evidence.senderActedOnForgedPair;
    const bool doubleExcused =
        !sequence.doubled || evidence.senderActedOnForgedPair || evidence.receiverSentNoReceive;
    if (endExcused && skipExcused && doubleExcused) {
      if (sequence.skipped) return KeptVerdict::ForgedVerdict;
      if (sequence.doubled)
        return evidence.senderActedOnForgedPair ? KeptVerdict::ForgedVerdict
                                                : KeptVerdict::DoubledBlock;
      return KeptVerdict::EndRule;
    }
    why = shortFile && !endExcused
              ? "kept a short file (" + std::to_string(kept.size()) + " of " +
                    std::to_string(content.size()) + " bytes) with no end signal on the line"
          : !skipExcused ? "kept a file that lacks a block, with no forged verdict"
                         : "kept a block twice, with no forged verdict and no no-receive signal";
  } else {
    why = "kept " + std::to_string(kept.size()) + " bytes that are not the " +
          std::to_string(content.size()) + " bytes sent";
  }
  if (ExplainedByForeignFrames(kept, FramesOnLine(*evidence.delivered), blocks))
    return KeptVerdict::Collision;
  return KeptVerdict::Fault;
}

}  // namespace vorbex::fuzz
