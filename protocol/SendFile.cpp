// The sending engine: moves the open transfer file to the receiver block by
// block, keeping one block read ahead of the one on the line.
//
// Each cycle sends a frame (a new block, or the block on the line again),
// watches for the receiver's NAK or CAN pair while the data go out, and
// then waits for the verdict: a SYN pair accepts the block, a SUB pair asks
// for it again, a CAN pair cancels. The run's outcome goes to
// TransferState: every end in which the file did not get across fails it.
#include "protocol/SendFile.h"

#include <algorithm>
#include <array>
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

// A receiver answers a good block with two SYN pairs, and one on an old PC
// does its accounting between them: the second pair can come well after the
// first. The sender goes on at the first pair, so that its next frame
// crosses the second pair on the line, and takes the two SYN bytes still
// owed as they come, for up to half a second: they can never pass for the
// verdict on the next block (a short one is out before a late pair
// arrives). Every good verdict is four SYN bytes, so a pair lost to noise
// costs at most the first pair of the next verdict, whose second pair then
// counts.
class OwedAcknowledgement {
 public:
  // The first pair of a good verdict was just read.
  void Expect() {
    owed_ = 2;
    untilMs_ = platform::MonotonicMs() + kLatestMs;
  }
  // Whether `byte`, just read, was the rest of the last good verdict.
  bool Takes(std::uint8_t byte) {
    if (byte != SYN || !StillOwed()) return false;
    --owed_;
    return true;
  }
  // Empties the ring but for the bytes still owed: those at its front are
  // taken, the rest is thrown away.
  void FlushReceive() {
    if (StillOwed()) owed_ -= serial::DiscardLeading(SYN, owed_);
    serial::FlushReceive();
  }

 private:
  // The clock is read only while bytes are owed; past the limit none are.
  bool StillOwed() {
    if (owed_ > 0 && platform::MonotonicMs() >= untilMs_) owed_ = 0;
    return owed_ > 0;
  }

  static constexpr std::uint64_t kLatestMs = 500;
  std::size_t owed_ = 0;
  std::uint64_t untilMs_ = 0;
};

// The file as this send reads it, one block ahead of the line: never past
// the size it had when the send began, so bytes appended since are not sent.
struct Source {
  std::uint32_t bytesRead = 0;
  bool readAheadDue = false;  // the block on the line is new: read the next one
  std::array<std::uint8_t, kBlockBufferSize> readAheadBuffer{};
  std::uint16_t readAheadCount = 0;
  std::uint16_t readAheadCrc = 0;
};

// Reads the next block into the read-ahead buffer and takes its CRC, while
// the line still carries the block before. False when the file gave fewer
// bytes than its size at the start still promised: it has shrunk.
bool ReadAhead(Source& source) {
  const TransferState& s = State();
  const std::uint32_t promised = static_cast<std::uint32_t>(s.fileSize) - source.bytesRead;
  const auto wanted = static_cast<std::uint16_t>(std::min<std::uint32_t>(promised, kBlockSize));
  source.readAheadCount = ReadNextBlock(source.readAheadBuffer.data(), wanted);
  source.bytesRead += source.readAheadCount;
  source.readAheadCrc = BlockCrc(source.readAheadBuffer.data(), source.readAheadCount);
  source.readAheadDue = false;
  return source.readAheadCount == wanted;
}

// Every end but the end run: the loop stops and the transfer has failed.
void EndFailed(Sender& sender) {
  sender.finished = true;
  FailTransfer();
}

// What is left of a file that shrank is not the file the receiver was
// promised. The file is read while no frame is in flight, but the receiver
// may still be answering the block before: the run then waits in its ring
// (a flush there keeps it) until its next hunt reads the CAN pair.
void CancelChangedSource(Sender& sender) {
  EndFailed(sender);
  SendCancelRun(FrameBytesOwed());
  platform::SetEndNotice(TransferPath() +
                         " changed while it was sent: it is now shorter than the " +
                         std::to_string(State().fileSize) + " bytes it had at the start");
}

// Five EOT pairs, 10 ms apart, tell the receiver that the file is over. A
// line whose carrier is gone before the last pair went out may not have
// carried the end to the receiver, so the transfer has failed.
void SendEndOfFile(Sender& sender) {
  AppendTransferLog("LastBlock Processed!");
  for (int pair = 0; pair < kEndOfFilePairs; ++pair) {
    serial::SendRepeated(EOT, 2);
    if (!serial::CarrierPresent()) FailTransfer();
    platform::DelayMs(kEndOfFileGapMs);
  }
  sender.finished = true;
  DeliverTransfer();
}

// The lead of a frame. A new block is copied from the read-ahead buffer with
// its CRC; a block sent again keeps it.
void StartFrame(Sender& sender, Source& source) {
  TransferState& s = State();
  const SentFrame& frame = s.sentFrame;
  if (!frame.nakSeen && !frame.awaitingVerdict) {
    StartBlockClock();
    serial::SendRepeated(SYN, 1);
    std::copy_n(source.readAheadBuffer.begin(), kBlockSize, s.blockBuffer.begin());
    s.blockLength = source.readAheadCount;
    if (s.blockLength < kBlockSize) sender.lastBlock = true;
    serial::SendRepeated(SYN, 1);
    sender.computedCrc = source.readAheadCrc;
    sender.retryCount = 0;
    display::ShowBlockProgress();
    source.readAheadDue = true;
  } else {
    serial::SendRepeated(SYN, 1);
    ++sender.retryCount;
    serial::SendRepeated(SYN, 1);
  }
}

// Length field and CRC, low bytes first, with the status text between them
// so that the screen work overlaps the line.
void SendHeader(const Sender& sender, HeardBytes& heard, OwedAcknowledgement& owed) {
  TransferState& s = State();
  SentFrame& frame = s.sentFrame;
  const std::uint16_t lengthField = LengthField(s.blockLength);
  serial::SendByte(LowByte(lengthField), serial::CarrierTest::First);
  if (frame.awaitingVerdict) {
    display::ShowStatusText("Resend #" + std::to_string(sender.retryCount));
    s.statusShowsProblem = true;
  } else if (s.statusShowsProblem) {
    display::ShowStatusText("Allok!   ");
    s.statusShowsProblem = false;
  }
  serial::SendByte(HighByte(lengthField), serial::CarrierTest::First);
  frame.byteIndex = 0;
  serial::SendByte(LowByte(sender.computedCrc), serial::CarrierTest::First);
  frame.nakSeen = false;
  frame.awaitingVerdict = true;
  serial::SendByte(HighByte(sender.computedCrc), serial::CarrierTest::First);
  owed.FlushReceive();
  heard.Clear();
}

// The line gave back the frame that was just sent: there is no receiver.
void EndOnEcho(Sender& sender) {
  EndFailed(sender);
  ReportEchoingLine();
  SendCancelRun(0);
}

// Reads the second byte of a pair begun by `first`; true when it matches.
bool TwinFollows(std::uint8_t first, HeardBytes& heard) {
  std::uint8_t twin = 0;
  if (serial::ReadByteTimed(twin, TwinWaitMs())) heard.Add(twin);
  return twin == first;
}

// A byte that came while the data go out: a NAK pair stops the block (it
// is sent again at once) and a CAN pair fails the transfer. True when the
// data step must stop.
bool StopsTheData(std::uint8_t incoming, Sender& sender, HeardBytes& heard) {
  heard.Add(incoming);
  if ((incoming != NAK && incoming != CAN) || !TwinFollows(incoming, heard)) return false;
  if (heard.EchoFrame(sender.computedCrc)) {
    EndOnEcho(sender);
  } else if (incoming == NAK) {
    serial::FlushReceive();
    State().sentFrame.nakSeen = true;
  } else {
    // The verdict wait still follows and reads the rest of the run.
    FailTransfer();
    AppendTransferLog(" ** Rcvr sent a CAN!");
  }
  return true;
}

// The data bytes, in a tight loop, looking at what comes back between two
// bytes; the carrier is tested after every byte.
void SendData(Sender& sender, HeardBytes& heard, OwedAcknowledgement& owed) {
  TransferState& s = State();
  SentFrame& frame = s.sentFrame;
  for (;;) {
    serial::SendByte(s.blockBuffer[frame.byteIndex], serial::CarrierTest::Skip);
    ++frame.byteIndex;
    if (frame.byteIndex >= s.blockLength) return;
    if (s.ring.rxPending) {
      const std::uint8_t incoming = serial::TakeByte();
      if (!owed.Takes(incoming) && StopsTheData(incoming, sender, heard)) return;
    }
    if (!serial::CarrierPresent()) {
      EndFailed(sender);
      return;
    }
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

// Reads the receiver's verdict on the block on the line; the first wait
// after a new block also reads the next block from the file meanwhile.
void AwaitVerdict(Sender& sender, Source& source, HeardBytes& heard, OwedAcknowledgement& owed) {
  SentFrame& frame = State().sentFrame;
  bool resendAsked = false;
  sender.idleCount = 0;
  if (source.readAheadDue && !ReadAhead(source)) {
    CancelChangedSource(sender);
    return;
  }
  do {
    std::uint8_t replyByte = 0;
    if (serial::ReadByteTimed(replyByte, kReplyWaitMs)) {
      if (owed.Takes(replyByte)) continue;
      heard.Add(replyByte);
    }
    if (replyByte == SYN || replyByte == SUB || replyByte == CAN) {
      if (!TwinFollows(replyByte, heard)) {
        // A broken pair costs nothing.
      } else if (heard.EchoFrame(sender.computedCrc)) {
        EndOnEcho(sender);
      } else if (replyByte == SYN) {
        owed.Expect();
        owed.FlushReceive();
        frame.awaitingVerdict = false;
        sender.retryCount = 0;
      } else if (replyByte == SUB) {
        serial::FlushReceive();
        resendAsked = true;
      } else {
        EndFailed(sender);
        // Should the pair be noise, the receiver may still take data.
        SendCancelRun(FrameBytesOwed());
        AppendTransferLog("Recv sent a CAN!");
      }
    } else if (replyByte == 0) {
      ++sender.idleCount;
    } else {
      ++sender.idleCount;
      platform::DelayMs(kReplyWaitMs);
    }
    if (!serial::CarrierPresent()) EndFailed(sender);
    if (sender.idleCount > kMostMisses && !sender.finished) {
      EndFailed(sender);
      SendCancelRun(FrameBytesOwed());
      AppendErrorLog(" ** No response from RECV!");
    }
  } while (frame.awaitingVerdict && !sender.finished && !resendAsked);
}

void AcceptBlock(Sender& sender) {
  TransferState& s = State();
  sender.retryCount = 0;
  AccountBlock(s.blockLength);
  if (s.exactMultiple && s.totalBytes >= s.fileSize) sender.lastBlock = true;
  if (s.blockNumber == 2) ShowEstimate();
  if (sender.lastBlock) {
    display::ShowTransferTotals();
    SendEndOfFile(sender);
  } else {
    ++s.blockNumber;
  }
}

}  // namespace

void SendFileWith(Sender& sender) {
  TransferState& s = State();
  SentFrame& frame = s.sentFrame;
  LetReceiverSettle();
  Source source;
  if (!ReadAhead(source)) {
    CancelChangedSource(sender);
    return;
  }

  // An empty file goes across as no block at all: only the end-of-file
  // signal, which the receiver answers by keeping its empty file.
  if (source.readAheadCount == 0) {
    sender.lastBlock = true;
    SendEndOfFile(sender);
    return;
  }

  HeardBytes heard;
  OwedAcknowledgement owed;
  do {
    StartFrame(sender, source);
    SendHeader(sender, heard, owed);
    SendData(sender, heard, owed);

    if (AbortKeyPressed()) {
      frame.nakSeen = true;
      EndFailed(sender);
      AbortFromKeyboard();
    }

    if (!frame.nakSeen && frame.awaitingVerdict && !sender.finished) {
      AwaitVerdict(sender, source, heard, owed);
    }

    if (sender.retryCount > kMostResends) {
      EndFailed(sender);
      // The receiver is hunting again after its last refusal and empties
      // its ring once more: the run outlasts that.
      SendCancelRun(FrameBytesOwed());
      AppendErrorLog(" ** > 6 Retries of Block send!");
    }

    if (!frame.nakSeen && !frame.awaitingVerdict) AcceptBlock(sender);

    if (AbortKeyPressed()) {
      FailTransfer();
      AbortFromKeyboard();
    }
  } while (s.outcome == TransferOutcome::Running);
}

void SendFile() {
  Sender sender;
  SendFileWith(sender);
}

}  // namespace vorbex::protocol
