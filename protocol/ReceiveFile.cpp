// The receiving engine: takes the file from the sender block by block and
// writes every block whose CRC matches to the newly created transfer file.
//
// Each cycle hunts for a header, takes the block's data straight from the
// receive ring, checks the CRC, writes a good block and then answers (four
// SYN: accepted; four SUB: send it again). The end of the file is taken
// only from the sender's end run, never from an EOT pair inside a block's
// data. The run's outcome goes to TransferState: the file is delivered
// with its last block, and every other end fails it.
#include "protocol/ReceiveFile.h"

#include <cstddef>
#include <cstdint>

#include "display/StatusScreen.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Hardware.h"
#include "protocol/CancelRun.h"
#include "protocol/EngineSupport.h"
#include "protocol/Engines.h"
#include "protocol/ReceiveHunt.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "record/Logs.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol {
namespace {

using receive::AbortFromKeyboard;
using receive::EndOnCancel;
using receive::FlushKeepingCancelRun;
using receive::HuntHeader;
using receive::kLongestStretch;
using receive::TakeUntilQuiet;

// A block whose bytes stop coming for this long while the carrier stays up
// is answered like a damaged one, so a stalled sender cannot hold us here.
constexpr std::uint64_t kDataSilenceLimitMs = 1000;

// The block's bytes as they came off the line, and their CRC.
struct TakenBlock {
  bool complete = false;
  std::uint16_t crc = 0;
};

// Moves the block's bytes from the ring into the block buffer. Per byte it
// only tests rxPending and the carrier; the clock is read only while the
// ring is empty, and then the CRC takes in the bytes so far, so that after
// the last byte only the last few are left for it. The block is not
// complete when the bytes stopped coming for too long, or the carrier went.
TakenBlock TakeBlockBytes() {
  TransferState& s = State();
  std::uint16_t byteIndex = 0;
  std::uint16_t crcIndex = 0;
  std::uint16_t crc = 0;
  bool blockDone = false;
  bool byteSinceClock = true;
  std::uint64_t lastByteMs = 0;
  do {
    if (s.ring.rxPending) {
      s.blockBuffer[byteIndex] = serial::TakeByte();
      ++byteIndex;
      if (byteIndex >= s.blockLength) blockDone = true;
      byteSinceClock = true;
    } else if (byteSinceClock) {
      crc = ContinueCrc(crc, s.blockBuffer.data() + crcIndex, byteIndex - crcIndex);
      crcIndex = byteIndex;
      lastByteMs = platform::MonotonicMs();
      byteSinceClock = false;
    } else if (platform::MonotonicMs() - lastByteMs >= kDataSilenceLimitMs) {
      return {};
    }
    // What came before the carrier went is still taken.
    if (!s.ring.rxPending && !serial::CarrierPresent()) blockDone = true;
  } while (!blockDone);
  // A block the carrier cut short is never taken: the rest of the buffer
  // holds stale bytes, which can match the CRC (zeros under a CRC of 0).
  if (byteIndex < s.blockLength) return {};
  return {true, ContinueCrc(crc, s.blockBuffer.data() + crcIndex, byteIndex - crcIndex)};
}

// The block's data as above, with the line told how many bytes are to
// come, so that it need not wake at each one.
TakenBlock TakeBlockData() {
  serial::ExpectInput(State().blockLength);
  const TakenBlock block = TakeBlockBytes();
  serial::ExpectInput(0);
  return block;
}

// The block is written before it is acknowledged, so that a sender's
// success means every block is in this side's file: a write that fails ends
// the run as a fault, and the sender never sees its SYN pairs.
void AcceptBlock(Receiver& receiver) {
  TransferState& s = State();
  platform::WriteChecked(s.transferFile, s.blockBuffer.data(), s.blockLength);
  serial::SendRepeated(SYN, 2);
  AccountBlock(s.blockLength);
  serial::SendRepeated(SYN, 2);
  // The sender waits for these bytes; the screen work below need not hold
  // them back.
  platform::HandOverOutput(s.portBase);
  ++s.blockNumber;
  display::ShowBlockProgress();
  if (s.blockLength < kBlockSize) {
    receiver.lastBlock = true;
    DeliverTransfer();
  }
  if (s.statusShowsProblem) {
    display::ShowStatusText("Allok!     ");
    s.statusShowsProblem = false;
  }
}

// Takes what is still coming off the line until it has been quiet for a
// while (at most two frames): the rest of a frame whose length was
// damaged, or of a block whose data the hunt was reading. A sender still in
// its data step ignores a refusal, so the refusal waits for it to finish;
// nothing of that stream is left for the next hunt to take for a frame.
// True when a cancel run came with it.
bool DrainUntilQuiet() {
  const std::uint16_t cancelEvidence = CancelRunEvidence(serial::CharacterMicros());
  std::uint16_t cancelRun = 0;
  TakeUntilQuiet(2 * kLongestStretch, [&](std::uint8_t byte) {
    cancelRun = byte == CAN ? static_cast<std::uint16_t>(cancelRun + 1) : 0;
    return cancelRun < cancelEvidence;
  });
  return cancelRun >= cancelEvidence;
}

// A block is refused with the SUB run once the line is quiet. One whose
// bytes stopped coming gets the no-receive signal instead (the NAK run
// first): a sender that is still in its data step acts only on NAK and CAN
// pairs, and the NAK pair makes it send the block again.
void RefuseBlock(Receiver& receiver, bool bytesStopped) {
  TransferState& s = State();
  if (!bytesStopped && DrainUntilQuiet()) {
    EndOnCancel();
    return;
  }
  if (bytesStopped) serial::SendRepeated(NAK, 4);
  serial::SendRepeated(SUB, 4);
  // Whatever followed the block goes, but not a cancel run that the
  // sender put on the line meanwhile.
  FlushKeepingCancelRun();
  if (s.outcome == TransferOutcome::Running) {
    display::ShowStatusText("Bad CRC!   ");
    s.statusShowsProblem = true;
    receiver.headerValid = false;
  }
}

}  // namespace

void ReceiveFileWith(Receiver& receiver) {
  const TransferState& s = State();
  bool nakIntoStream = false;
  do {
    if (receiver.headerValid) StartBlockClock();
    const bool strayBeforeHeader = HuntHeader(receiver, nakIntoStream);
    nakIntoStream = false;

    if (receiver.headerValid && s.outcome != TransferOutcome::Failed) {
      const TakenBlock block = TakeBlockData();
      const bool complete = block.complete;
      if (AbortKeyPressed()) AbortFromKeyboard(10);
      // A short block right after stray bytes may be a frame inside the
      // data of a block whose lead was lost (binary files hold such runs):
      // taking it would end the file early. It is refused once; the
      // sender's own copy then follows a clean hunt.
      const bool maybeInsideData = strayBeforeHeader && s.blockLength < kBlockSize;
      if (complete && block.crc == receiver.receivedCrc && !maybeInsideData) {
        AcceptBlock(receiver);
      } else {
        RefuseBlock(receiver, !complete);
        // The NAK run of a block whose bytes stopped may meet a sender that
        // goes on sending.
        nakIntoStream = !complete;
      }
      // A carrier lost after the last block changes nothing: the file is
      // whole, and the sender may have had its acknowledgement.
      if (!receiver.lastBlock && !serial::CarrierPresent()) FailTransfer();
    }

    if (AbortKeyPressed()) AbortFromKeyboard(3);
  } while (s.outcome == TransferOutcome::Running);

  // Logged also when an abort key came with the last block.
  if (receiver.lastBlock) AppendTransferLog(" ** LastBlock Processed by RECV!");
}

void ReceiveFile() {
  Receiver receiver;
  ReceiveFileWith(receiver);
}

}  // namespace vorbex::protocol
