/*
 * Works out how many CAN bytes end a transfer and sends them. Lengths are line times divided by
 * the time of one character, then clamped to byte counts. FrameBytesOwed reads the frame rest from
 * the shared transfer state; the senders take it as an argument and do not fetch it themselves.
 */
#include "protocol/CancelRun.h"

#include <algorithm>

#include "protocol/WireFormat.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol {
namespace {

constexpr std::uint32_t kRunBeyondFrameMicros = 500'000;
constexpr std::uint32_t kLongestRunMicros = 1'500'000;
constexpr std::uint32_t kLeastRunBeyondFrame = 10;
constexpr std::uint32_t kFrameBytes = kBlockSize + 6;  // SYN SYN, length, CRC, data
constexpr std::uint16_t kMostEvidence = 32;
// Each piece of a run looks at the carrier before it goes out.
constexpr std::uint16_t kPiece = 128;

std::uint32_t CharactersIn(std::uint32_t micros, std::uint32_t characterMicros) {
  // The floor of 1 keeps a character time of 0 from dividing by zero.
  return micros / std::max<std::uint32_t>(characterMicros, 1);
}

void SendInPieces(std::uint16_t count) {
  for (std::uint16_t left = count; left > 0;) {
    const std::uint16_t piece = std::min(left, kPiece);
    serial::SendRepeated(CAN, piece);
    left = static_cast<std::uint16_t>(left - piece);
  }
}

}  // namespace

// At 33,333 microseconds a character, half a second holds 15 CAN; at 100,000 it holds 5, which is
// raised to 10.
std::uint16_t CancelRunBeyondFrame(std::uint32_t characterMicros) {
  return static_cast<std::uint16_t>(std::clamp(CharactersIn(kRunBeyondFrameMicros, characterMicros),
                                               kLeastRunBeyondFrame, kFrameBytes));
}

std::uint16_t LongestCancelRun(std::uint32_t characterMicros) {
  // No run needs more than a whole block's rest and the run beyond it.
  const std::uint32_t fits = CharactersIn(kLongestRunMicros, characterMicros);
  // The lower bound keeps this from falling below the run beyond: at 200,000 microseconds only 7
  // fit, but 10 are allowed.
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(
      fits, CancelRunBeyondFrame(characterMicros), kBlockSize + kFrameBytes));
}

std::uint16_t CancelRunLength(std::uint16_t frameRest, std::uint32_t characterMicros) {
  // Added in 32 bits so that a large frame rest cannot wrap. At 33,333 microseconds a rest of 100
  // wants 115, and the longest run cuts that to 45.
  const std::uint32_t wanted = std::uint32_t{frameRest} + CancelRunBeyondFrame(characterMicros);
  return static_cast<std::uint16_t>(
      std::min<std::uint32_t>(wanted, LongestCancelRun(characterMicros)));
}

// The run beyond is at least 10, so this is at least 9; a run beyond of 15 gives 14.
std::uint16_t CancelRunEvidence(std::uint32_t characterMicros) {
  return std::min<std::uint16_t>(
      kMostEvidence, static_cast<std::uint16_t>(CancelRunBeyondFrame(characterMicros) - 1));
}

std::uint16_t FrameBytesOwed() {
  const TransferState& s = State();
  const SentFrame& frame = s.sentFrame;
  // awaitingVerdict is set once the header is out; the data step counts
  // byteIndex up to the block's byte count.
  if (!s.isSending || !frame.awaitingVerdict || frame.nakSeen) return 0;
  // Checked before the subtraction, which would otherwise wrap once the whole block is out.
  if (frame.byteIndex >= s.blockLength) return 0;
  return static_cast<std::uint16_t>(s.blockLength - frame.byteIndex);
}

void SendCancelRun(std::uint16_t frameRest) {
  SendInPieces(CancelRunLength(frameRest, serial::CharacterMicros()));
}

void SendCancelRunWithoutCarrier(std::uint16_t frameRest) {
  const std::uint16_t count = CancelRunLength(frameRest, serial::CharacterMicros());
  // Clear to send is looked at before each byte, so the run stops as soon as it drops.
  for (std::uint16_t sent = 0; sent < count && serial::ClearToSendPresent(); ++sent) {
    serial::SendByte(CAN, serial::CarrierTest::Skip);
  }
}

void SendFixedCancelRun(std::uint16_t count) {
  SendInPieces(std::min(count, LongestCancelRun(serial::CharacterMicros())));
}

}  // namespace vorbex::protocol
