// The receiving engine: takes the file from the sender block by block and
// writes every block whose CRC matches to the newly created transfer file.
//
// Each cycle hunts for a header, takes the block's data straight from the
// receive ring, checks the CRC, writes a good block and then answers (four
// SYN: accepted; four SUB: send it again). The end of the file is taken
// only from the sender's end run, never from an EOT pair inside a block's
// data. The outcome is left in `lastBlock`, `receiveOver` and
// `receiveAborted`.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "display/StatusScreen.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "protocol/CancelRun.h"
#include "protocol/EngineSupport.h"
#include "protocol/Engines.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "record/Logs.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol {
namespace {

constexpr std::uint16_t kHuntWaitMs = 1000;
constexpr std::uint16_t kTwinWaitMs = 20;
constexpr std::uint16_t kNoReceiveMisses = 350;
constexpr std::uint16_t kMostMisses = 2000;
// A block whose bytes stop coming for this long while the carrier stays up
// is answered like a damaged one, so a stalled sender cannot hold us here.
constexpr std::uint64_t kDataSilenceLimitMs = 1000;

// The sender ends the file with five EOT pairs, 10 ms apart: after the pair
// that the hunt reads, at most this many bytes of that run can follow.
constexpr std::size_t kEndRunRest = 8;
// The line counts as quiet after this many character times without a byte,
// and never sooner than kQuietLeastMs (the end run's gaps are 10 ms).
constexpr std::uint32_t kQuietCharacters = 8;
constexpr std::uint32_t kQuietLeastMs = 50;
// A stretch after an EOT pair is never read further than a whole frame.
constexpr std::size_t kLongestStretch = kBlockSize + 6;

// Empties the ring, but keeps a cancel run in it (CancelRunEvidence: a run
// that a block's data hardly hold by chance, and shorter than a sender's).
void FlushKeepingCancelRun() {
  serial::FlushReceiveKeepingRun(CAN, CancelRunEvidence(serial::CharacterMicros()));
}

std::uint16_t Word(std::uint16_t high, std::uint16_t low) {
  return static_cast<std::uint16_t>(high * 256 + low);
}

void AbortFromKeyboard(std::uint16_t canCount) {
  TransferState& s = State();
  s.receiveAborted = true;
  s.receiveOver = true;
  serial::SendRepeated(CAN, canCount);
  AppendTransferLog("Receive Aborted from Keyboard!");
}

// The four header bytes after SYN SYN; false when one of them did not come
// in time. A time-out is never taken for a byte 0.
bool ReadHeaderBytes() {
  for (std::uint16_t& headerByte : State().headerBytes) {
    std::uint8_t byte = 0;
    if (!serial::ReceiveByteWithin(byte, kHuntWaitMs)) return false;
    headerByte = byte;
  }
  return true;
}

// After SYN SYN: the four header bytes, then the header test. A length
// field of 0 is a one-byte block; above 2047, or with a byte missing, the
// header is bad.
void ReadHeader() {
  TransferState& s = State();
  const bool complete = ReadHeaderBytes();
  s.blockLength = Word(s.headerBytes[1], s.headerBytes[0]);
  s.receivedCrc = Word(s.headerBytes[3], s.headerBytes[2]);
  if (!complete || s.blockLength > kLargestLengthField) {
    serial::SendRepeated(NAK, 6);
    FlushKeepingCancelRun();
    ++s.idleCount;
    display::ShowStatusText("Bad Header!");
    s.statusShowsProblem = true;
    platform::DelayMs(50);
    return;
  }
  display::ShowBlockProgress();
  s.headerValid = true;
  if (s.statusShowsProblem) {
    display::ShowStatusText("Allok!     ");
    s.statusShowsProblem = false;
  }
}

// An EOT, or a byte that an error on the line made of one (one bit differs).
bool EotLike(std::uint8_t byte) {
  const auto difference = static_cast<std::uint8_t>(byte ^ EOT);
  return (difference & (difference - 1)) == 0;
}

std::uint16_t QuietMs() {
  const std::uint32_t quietMs = kQuietCharacters * serial::CharacterMicros() / 1000;
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(quietMs, kQuietLeastMs, kHuntWaitMs));
}

// After an EOT pair in the hunt: takes what follows off the line until it is
// quiet and tells whether that can be the rest of the sender's end run (no
// more than its remaining bytes, each EOT-like). A pair inside a block's
// data, which the hunt reads when the block's lead was damaged, is followed
// by the rest of the block, which this takes off the line whole, so no
// later pair of it is judged again.
bool EndRunFollows() {
  const std::uint16_t quietMs = QuietMs();
  std::size_t taken = 0;
  bool foreign = false;
  std::uint8_t byte = 0;
  while (taken < kLongestStretch && serial::ReceiveByteWithin(byte, quietMs)) {
    ++taken;
    if (!EotLike(byte)) foreign = true;
  }
  return !foreign && taken <= kEndRunRest;
}

// What one header hunt has seen so far.
struct Hunt {
  bool noReceiveSent = false;  // the no-receive signal went out (once per hunt)
  // A byte that cannot belong to an end run was read. The sender's end run
  // follows an acknowledged block on a quiet line, so an EOT pair after
  // such bytes is data of a block whose lead or length was damaged.
  bool foreignRead = false;
};

void HuntRead(std::uint16_t timeoutMs, Hunt& hunt) {
  std::uint8_t& byte = State().replyByte;
  serial::ReadByteTimed(byte, timeoutMs);
  if (!EotLike(byte)) hunt.foreignRead = true;
}

// The no-receive signal: a sender still sending data stops at the NAK pair,
// one waiting for its verdict sends the block again at the SUB pair.
void SendNoReceive(Hunt& hunt) {
  if (hunt.noReceiveSent) return;
  serial::SendRepeated(NAK, 4);
  serial::SendRepeated(SUB, 4);
  FlushKeepingCancelRun();
  hunt.noReceiveSent = true;
  display::ShowStatusText("No Receive!");
  State().statusShowsProblem = true;
  platform::DelayMs(50);
}

// An EOT read in the hunt: the end of the file only when it starts a pair
// that is the sender's end run.
void TakeEot(Hunt& hunt) {
  TransferState& s = State();
  HuntRead(kTwinWaitMs, hunt);
  if (s.replyByte != EOT) {
    ++s.idleCount;
    return;
  }
  const bool foreignBefore = hunt.foreignRead;
  if (EndRunFollows() && !foreignBefore) {
    s.receiveOver = true;
    s.lastBlock = true;
    AppendTransferLog(" ** RECV got EOT!");
    return;
  }
  // Data of a block whose lead was lost: it is gone from the line now, so
  // ask for the block again.
  ++s.idleCount;
  SendNoReceive(hunt);
}

// Reads until a valid header arrives or the receive is over; every read
// that gives nothing usable is a miss.
void HuntHeader() {
  TransferState& s = State();
  Hunt hunt;
  // After a refused block the rest of its frame may still be coming: the
  // sender's end run only ever follows an accepted block.
  hunt.foreignRead = !s.headerValid;
  s.headerValid = false;
  s.headerBytes[0] = 0;
  s.headerBytes[1] = 0;
  s.idleCount = 0;
  do {
    HuntRead(kHuntWaitMs, hunt);
    switch (s.replyByte) {
      case SYN:
        HuntRead(kHuntWaitMs, hunt);
        if (s.replyByte == SYN) ReadHeader();
        break;
      case EOT: TakeEot(hunt); break;
      case CAN:
        HuntRead(kTwinWaitMs, hunt);
        if (s.replyByte == CAN) {
          s.receiveAborted = true;
          s.receiveOver = true;
          AppendTransferLog(" ** Sender sent CAN!");
        } else {
          ++s.idleCount;
        }
        break;
      case 0: ++s.idleCount; break;
      default:
        ++s.idleCount;
        platform::DelayMs(20);
        break;
    }
    if (s.idleCount > kNoReceiveMisses) SendNoReceive(hunt);
    if (s.idleCount > kMostMisses) {
      s.receiveOver = true;
      s.receiveAborted = true;
      AppendErrorLog(" *** Recv Timeout! No Good Headers?");
    }
    if (AbortKeyPressed()) AbortFromKeyboard(10);
  } while (!s.headerValid && !s.receiveOver);
}

// Moves the length field plus one bytes from the ring into the block
// buffer. Per byte it only tests rxPending and the carrier; the clock is
// read only while the ring is empty. Returns false when the bytes stopped
// coming for too long.
bool TakeBlockBytes() {
  TransferState& s = State();
  s.byteIndex = 0;
  s.blockDone = false;
  s.receivedLength = s.blockLength;
  bool byteSinceClock = true;
  std::uint64_t lastByteMs = 0;
  do {
    if (s.ring.rxPending) {
      s.blockBuffer[s.byteIndex] = serial::TakeByte();
      ++s.byteIndex;
      if (s.byteIndex > s.blockLength) s.blockDone = true;
      byteSinceClock = true;
    } else if (byteSinceClock) {
      lastByteMs = platform::MonotonicMs();
      byteSinceClock = false;
    } else if (platform::MonotonicMs() - lastByteMs >= kDataSilenceLimitMs) {
      return false;
    }
    if (!serial::CarrierPresent()) s.blockDone = true;
  } while (!s.blockDone);
  return true;
}

// The block's data as above, with the line told how many bytes are to
// come, so that it need not wake at each one.
bool TakeBlockData() {
  serial::ExpectBytes(State().blockLength + 1u);
  const bool complete = TakeBlockBytes();
  serial::ExpectBytes(0);
  return complete;
}

// The block is written before it is acknowledged, so that a sender's
// success means every block is in this side's file: a write that fails ends
// the run as a fault, and the sender never sees its SYN pairs.
void AcceptBlock() {
  TransferState& s = State();
  ++s.receivedLength;  // the length again, after the length field
  platform::WriteChecked(s.transferFile, s.blockBuffer.data(), s.receivedLength);
  serial::SendRepeated(SYN, 2);
  AccountBlock(s.receivedLength);
  serial::SendRepeated(SYN, 2);
  ++s.blockNumber;
  display::ShowBlockProgress();
  if (s.blockLength < kLargestLengthField) s.lastBlock = true;
  if (s.statusShowsProblem) {
    display::ShowStatusText("Allok!     ");
    s.statusShowsProblem = false;
  }
}

void RefuseBlock() {
  TransferState& s = State();
  serial::SendRepeated(SUB, 4);
  // Whatever followed the block goes, but not a cancel run that the
  // sender put on the line meanwhile.
  FlushKeepingCancelRun();
  if (!s.receiveOver) {
    display::ShowStatusText("Bad CRC!   ");
    s.statusShowsProblem = true;
    s.headerValid = false;
  }
}

}  // namespace

void ReceiveFile() {
  TransferState& s = State();
  s.receiveOver = false;
  do {
    if (s.headerValid) StartBlockClock();
    HuntHeader();

    if (s.headerValid && !s.receiveAborted) {
      const bool complete = TakeBlockData();
      if (AbortKeyPressed()) AbortFromKeyboard(10);
      ++s.receivedLength;
      s.computedCrc = BlockCrc(s.blockBuffer.data(), s.receivedLength);
      if (complete && s.computedCrc == s.receivedCrc) {
        AcceptBlock();
      } else {
        RefuseBlock();
      }
      // A carrier lost after the last block changes nothing: the file is
      // whole, and the sender may have had its acknowledgement.
      if (!s.lastBlock && !serial::CarrierPresent()) {
        s.receiveOver = true;
        s.receiveAborted = true;
      }
    }

    if (AbortKeyPressed()) AbortFromKeyboard(3);
  } while (!s.receiveOver && !s.lastBlock);

  if (s.lastBlock) AppendTransferLog(" ** LastBlock Processed by RECV!");
}

}  // namespace vorbex::protocol
