// The sending engine: moves the open transfer file to the receiver block by
// block, keeping one block read ahead of the one on the line.
//
// Each cycle sends a frame (a new block, or the block on the line again),
// watches for the receiver's NAK or CAN pair while the data go out, and
// then waits for the verdict: a SYN pair accepts the block, a SUB pair asks
// for it again, a CAN pair cancels. The outcome is left in `finished` and
// `failed`; every end in which the file did not get across sets `failed`.
#include <algorithm>
#include <cstdint>
#include <string>

#include "display/StatusScreen.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "protocol/CancelRun.h"
#include "protocol/EchoCheck.h"
#include "protocol/EngineSupport.h"
#include "protocol/Engines.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "record/Logs.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol {
namespace {

constexpr std::uint16_t kReplyWaitMs = 20;
// A receiver that follows the handshake by drawing its window and only then
// empties its ring loses whatever arrived meanwhile; on an old PC that
// drawing takes a good part of a second.
constexpr unsigned kReceiverSettleMs = 1000;
constexpr std::uint16_t kMostMisses = 1000;
constexpr std::uint8_t kMostResends = 6;
constexpr int kEndOfFilePairs = 5;
constexpr unsigned kEndOfFileGapMs = 10;
constexpr std::uint16_t kAbortKeyRun = 128;

std::uint8_t LowByte(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t HighByte(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }

// The file as this send reads it: never past the size it had when the send
// began, so bytes appended since are not sent.
struct Source {
  std::uint32_t bytesRead = 0;
  bool readAheadDue = false;  // the block on the line is new: read the next one
};

// Reads the next block into the read-ahead buffer. False when the file gave
// fewer bytes than its size at the start still promised: it has shrunk.
bool ReadAhead(Source& source) {
  TransferState& s = State();
  const std::uint32_t promised = static_cast<std::uint32_t>(s.fileSize) - source.bytesRead;
  const auto wanted = static_cast<std::uint16_t>(std::min<std::uint32_t>(promised, kBlockSize));
  s.readAheadCount = ReadNextBlock(s.readAheadBuffer.data(), wanted);
  source.bytesRead += s.readAheadCount;
  source.readAheadDue = false;
  return s.readAheadCount == wanted;
}

// What is left of a file that shrank is not the file the receiver was
// promised. The file is read while no frame is in flight, but the receiver
// may still be answering the block before: the run then waits in its ring
// (a flush there keeps it) until its next hunt reads the CAN pair.
void CancelChangedSource() {
  TransferState& s = State();
  s.finished = true;
  s.failed = true;
  SendCancelRun(FrameBytesOwed());
  platform::SetEndNotice(TransferPath() +
                         " changed while it was sent: it is now shorter than the " +
                         std::to_string(s.fileSize) + " bytes it had at the start");
}

// Five EOT pairs, 10 ms apart, tell the receiver that the file is over. A
// line whose carrier is gone before the last pair went out may not have
// carried the end to the receiver, so the transfer has failed.
void SendEndOfFile() {
  TransferState& s = State();
  AppendTransferLog("LastBlock Processed!");
  for (int pair = 0; pair < kEndOfFilePairs; ++pair) {
    serial::SendRepeated(EOT, 2);
    if (!serial::CarrierPresent()) s.failed = true;
    platform::DelayMs(kEndOfFileGapMs);
  }
  s.finished = true;
}

// The lead of a frame. A new block is copied from the read-ahead buffer and
// gets its length field and CRC; a block sent again keeps both.
void StartFrame(Source& source) {
  TransferState& s = State();
  if (!s.nakSeen && !s.awaitingVerdict) {
    StartBlockClock();
    serial::SendRepeated(SYN, 1);
    std::copy_n(s.readAheadBuffer.begin(), kBlockSize, s.blockBuffer.begin());
    s.blockLength = s.readAheadCount;
    if (s.blockLength < kBlockSize) s.lastBlock = true;
    serial::SendRepeated(SYN, 1);
    s.computedCrc = BlockCrc(s.blockBuffer.data(), s.blockLength);
    s.retryCount = 0;
    display::ShowBlockProgress();
    source.readAheadDue = true;
  } else {
    serial::SendRepeated(SYN, 1);
    ++s.retryCount;
    serial::SendRepeated(SYN, 1);
  }
}

// Length field and CRC, low bytes first, with the status text between them
// so that the screen work overlaps the line.
void SendHeader(HeardBytes& heard) {
  TransferState& s = State();
  serial::SendByte(LowByte(s.blockLength));
  if (s.awaitingVerdict) {
    display::ShowStatusText("Resend #" + std::to_string(s.retryCount));
    s.statusShowsProblem = true;
  } else if (s.statusShowsProblem) {
    display::ShowStatusText("Allok!   ");
    s.statusShowsProblem = false;
  }
  serial::SendByte(HighByte(s.blockLength));
  s.byteIndex = 0;
  s.blockDone = false;
  serial::SendByte(LowByte(s.computedCrc));
  s.nakSeen = false;
  s.awaitingVerdict = true;
  serial::SendByte(HighByte(s.computedCrc));
  serial::FlushReceive();
  heard.Clear();
}

// The line gave back the frame that was just sent: there is no receiver.
void EndOnEcho() {
  TransferState& s = State();
  s.failed = true;
  s.finished = true;
  ReportEchoingLine();
  SendCancelRun(0);
}

// Reads the second byte of a pair begun by `first`; true when it matches.
bool TwinFollows(std::uint8_t first, HeardBytes& heard) {
  std::uint8_t twin = 0;
  if (serial::ReceiveByteWithin(twin, TwinWaitMs())) heard.Add(twin);
  return twin == first;
}

// The data bytes, in a tight loop. Between two bytes a NAK pair stops the
// block (it is sent again at once) and a CAN pair cancels the transfer.
void SendData(HeardBytes& heard) {
  TransferState& s = State();
  for (;;) {
    serial::PutByte(s.blockBuffer[s.byteIndex]);
    ++s.byteIndex;
    if (s.byteIndex > s.blockLength) return;
    if (s.ring.rxPending) {
      const std::uint8_t incoming = serial::TakeByte();
      heard.Add(incoming);
      if ((incoming == NAK || incoming == CAN) && TwinFollows(incoming, heard)) {
        if (heard.EchoFrame()) {
          EndOnEcho();
        } else if (incoming == NAK) {
          serial::FlushReceive();
          s.nakSeen = true;
        } else {
          s.failed = true;
          AppendTransferLog(" ** Rcvr sent a CAN!");
        }
        return;
      }
    }
    if (!serial::CarrierPresent()) {
      s.blockDone = true;
      s.failed = true;
      s.finished = true;
    }
    if (s.blockDone) return;
  }
}

// The wait ends early when the carrier goes; the engine then ends as it
// does on a lost carrier.
void LetReceiverSettle() {
  constexpr unsigned kSliceMs = 10;
  for (unsigned waited = 0; waited < kReceiverSettleMs && serial::CarrierPresent();
       waited += kSliceMs) {
    platform::DelayMs(kSliceMs);
  }
}

void AbortFromKeyboard() {
  SendFixedCancelRun(kAbortKeyRun);
  AppendTransferLog("Send Aborted from Keyboard!");
}

// A receiver answers a good block with two SYN pairs, and one on an old PC
// does its accounting between them: the second pair can come well after the
// first. It is waited for here, so that it can never pass for the verdict
// on the next block (a short one is out before a late pair arrives).
void TakeSecondAcknowledgement() {
  constexpr std::uint64_t kLatestMs = 500;
  const std::uint64_t deadline = platform::MonotonicMs() + kLatestMs;
  int synSeen = 0;
  std::uint8_t byte = 0;
  while (synSeen < 2) {
    const std::uint64_t now = platform::MonotonicMs();
    if (now >= deadline) return;
    if (!serial::ReceiveByteWithin(byte, static_cast<std::uint16_t>(deadline - now))) return;
    if (byte == SYN) ++synSeen;
  }
}

// Reads the receiver's verdict on the block on the line; the first wait
// after a new block also reads the next block from the file meanwhile.
void AwaitVerdict(Source& source, HeardBytes& heard) {
  TransferState& s = State();
  bool resendAsked = false;
  s.idleCount = 0;
  if (source.readAheadDue && !ReadAhead(source)) {
    CancelChangedSource();
    return;
  }
  do {
    if (serial::ReceiveByteWithin(s.replyByte, kReplyWaitMs)) heard.Add(s.replyByte);
    const std::uint8_t first = s.replyByte;
    if (first == SYN || first == SUB || first == CAN) {
      if (!TwinFollows(first, heard)) {
        // A broken pair costs nothing.
      } else if (heard.EchoFrame()) {
        EndOnEcho();
      } else if (first == SYN) {
        TakeSecondAcknowledgement();
        serial::FlushReceive();
        s.awaitingVerdict = false;
        s.retryCount = 0;
      } else if (first == SUB) {
        serial::FlushReceive();
        resendAsked = true;
      } else {
        s.finished = true;
        s.failed = true;
        // Should the pair be noise, the receiver may still take data.
        SendCancelRun(FrameBytesOwed());
        AppendTransferLog("Recv sent a CAN!");
      }
    } else if (first == 0) {
      ++s.idleCount;
    } else {
      ++s.idleCount;
      platform::DelayMs(kReplyWaitMs);
    }
    if (!serial::CarrierPresent()) {
      s.failed = true;
      s.finished = true;
    }
    if (s.idleCount > kMostMisses && !s.finished) {
      s.finished = true;
      s.failed = true;
      SendCancelRun(FrameBytesOwed());
      AppendErrorLog(" ** No response from RECV!");
    }
  } while (s.awaitingVerdict && !s.finished && !resendAsked);
}

void AcceptBlock() {
  TransferState& s = State();
  s.retryCount = 0;
  ++s.blockLength;  // the length again, after the length field
  AccountBlock(s.blockLength);
  if (s.exactMultiple && s.totalBytes >= s.fileSize) s.lastBlock = true;
  if (s.blockNumber == 2) ShowEstimate();
  if (s.lastBlock) {
    display::ShowTransferTotals();
    SendEndOfFile();
  } else {
    ++s.blockNumber;
  }
}

}  // namespace

void SendFile() {
  TransferState& s = State();
  s.retryCount = 0;
  LetReceiverSettle();
  Source source;
  if (!ReadAhead(source)) {
    CancelChangedSource();
    return;
  }

  // An empty file goes across as no block at all: only the end-of-file
  // signal, which the receiver answers by keeping its empty file.
  if (s.readAheadCount == 0) {
    s.lastBlock = true;
    SendEndOfFile();
    return;
  }

  HeardBytes heard;
  do {
    StartFrame(source);
    SendHeader(heard);
    SendData(heard);

    if (AbortKeyPressed()) {
      s.nakSeen = true;
      s.finished = true;
      s.failed = true;
      AbortFromKeyboard();
    }

    if (!s.nakSeen && s.awaitingVerdict && !s.finished) AwaitVerdict(source, heard);

    if (s.retryCount > kMostResends) {
      s.finished = true;
      s.failed = true;
      // The receiver is hunting again after its last refusal and empties
      // its ring once more: the run outlasts that.
      SendCancelRun(FrameBytesOwed());
      AppendErrorLog(" ** > 6 Retries of Block send!");
    }

    if (!s.nakSeen && !s.awaitingVerdict) AcceptBlock();

    if (AbortKeyPressed()) {
      s.failed = true;
      AbortFromKeyboard();
    }
  } while (!s.finished && !s.failed);
}

}  // namespace vorbex::protocol
