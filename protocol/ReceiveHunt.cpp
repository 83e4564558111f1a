#include "protocol/ReceiveHunt.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "display/StatusScreen.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "protocol/CancelRun.h"
#include "protocol/EchoCheck.h"
#include "protocol/EngineSupport.h"
#include "protocol/EotPair.h"
#include "protocol/WireFormat.h"
#include "record/Logs.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol::receive {

namespace {

constexpr std::uint16_t kHuntWaitMs = 1000;
constexpr std::uint16_t kNoReceiveMisses = 350;
constexpr std::uint16_t kMostMisses = 2000;
// The line counts as quiet after this many character times without a byte,
// and never sooner than kQuietLeastMs (the end run's gaps are 10 ms).
constexpr std::uint32_t kQuietCharacters = 8;
constexpr std::uint32_t kQuietLeastMs = 50;
// A live sender is never silent for longer than this: waiting for its
// verdict it gives up after about 21 s, and at every other point it sends.
constexpr std::uint64_t kLiveSenderSilenceMs = 30000;
// How long a live sender takes at most to answer the no-receive signal
// (it sends the block again); a finished or vanished one stays silent.
constexpr std::uint32_t kAnswerWaitMs = 3000;
constexpr std::uint64_t kSilentSenderAnswerWaitMs = 5000;

std::uint16_t Word(std::uint16_t high, std::uint16_t low) {
  return static_cast<std::uint16_t>(high * 256 + low);
}

// What one header hunt has seen so far.
struct Hunt {
  Receiver& receiver;  // the engine's state, which outlives the hunt
  // The hunt follows a refused block: the rest of its frame may still come.
  bool afterRefusal = false;
  std::uint8_t replyByte = 0;    // the byte last read
  bool noReceiveSent = false;    // the no-receive signal went out (once per hunt)
  std::size_t bytesRead = 0;     // every byte read, but leftovers of the handshake
  std::size_t foreignBytes = 0;  // those that cannot belong to an end run
  std::uint64_t lastByteMs = 0;
  bool silenceAsked = false;  // the no-receive signal went out into a silent line
  std::uint64_t silenceAskedMs = 0;
  // A NAK run went out while the sender may have been sending: what was on
  // its way then still comes, a frame inside a block's data among it.
  bool nakIntoStream = false;
};

// Before the first block, the peer's last handshake pairs (and the bytes it
// probes the line with) may still come; they are not a block's data.
bool HandshakeLeftover(std::uint8_t byte) {
  const TransferState& s = State();
  return s.blockNumber == 1 && s.totalBytes == 0 && (byte == ENQ || IsEchoProbeByte(byte));
}

// The line is not silent: a sender is there.
void NoteLineHeard(Hunt& hunt) {
  hunt.lastByteMs = platform::MonotonicMs();
  hunt.silenceAsked = false;
}

void Count(Hunt& hunt, std::uint8_t byte) {
  if (HandshakeLeftover(byte)) return;
  ++hunt.bytesRead;
  if (!EotLike(byte)) ++hunt.foreignBytes;
}

// SYN SYN, which the hunt reads before a header.
constexpr std::size_t kLeadLength = 2;

void Uncount(Hunt& hunt, std::size_t bytes) {
  hunt.bytesRead -= std::min(bytes, hunt.bytesRead);
  hunt.foreignBytes -= std::min(bytes, hunt.foreignBytes);
}

void HuntRead(std::uint16_t timeoutMs, Hunt& hunt) {
  std::uint8_t& byte = hunt.replyByte;
  if (!serial::ReadByteTimed(byte, timeoutMs)) return;
  NoteLineHeard(hunt);
  Count(hunt, byte);
}

// The four header bytes after SYN SYN; false when one of them did not come
// in time. A time-out is never taken for a byte 0.
bool ReadHeaderBytes(std::array<std::uint8_t, 4>& header) {
  for (std::uint8_t& byte : header) {
    if (!serial::ReadByteTimed(byte, kHuntWaitMs)) return false;
  }
  return true;
}

// After SYN SYN: the four header bytes, then the header test. A length
// field of 0 is a one-byte block; above 2047, or with a byte missing, the
// header is bad.
void ReadHeader(Hunt& hunt) {
  TransferState& s = State();
  Receiver& receiver = hunt.receiver;
  std::array<std::uint8_t, 4> header{};  // length field and CRC, low bytes first
  const bool complete = ReadHeaderBytes(header);
  const std::uint16_t lengthField = Word(header[1], header[0]);
  receiver.receivedCrc = Word(header[3], header[2]);
  if (!complete || lengthField > kLargestLengthField) {
    serial::SendRepeated(NAK, 6);
    hunt.nakIntoStream = true;
    FlushKeepingCancelRun();
    ++receiver.idleCount;
    display::ShowStatusText("Bad Header!");
    s.statusShowsProblem = true;
    platform::DelayMs(50);
    return;
  }
  s.blockLength = ByteCount(lengthField);
  display::ShowBlockProgress();
  receiver.headerValid = true;
  if (s.statusShowsProblem) {
    display::ShowStatusText("Allok!     ");
    s.statusShowsProblem = false;
  }
}

// Takes what follows an EOT pair off the line until it is quiet, at most a
// whole frame: a pair inside a block's data is followed by the rest of the
// block, which goes whole, so no later pair of it is judged again.
std::vector<std::uint8_t> ReadUntilQuiet(Hunt& hunt) {
  std::vector<std::uint8_t> stretch;
  TakeUntilQuiet(kLongestStretch, [&](std::uint8_t byte) {
    stretch.push_back(byte);
    Count(hunt, byte);
    return true;
  });
  if (!stretch.empty()) NoteLineHeard(hunt);
  return stretch;
}

// The no-receive signal: a sender still sending data stops at the NAK pair,
// one waiting for its verdict sends the block again at the SUB pair.
void SendNoReceiveSignal(Hunt& hunt) {
  serial::SendRepeated(NAK, 4);
  serial::SendRepeated(SUB, 4);
  FlushKeepingCancelRun();
  hunt.noReceiveSent = true;
  display::ShowStatusText("No Receive!");
  State().statusShowsProblem = true;
  platform::DelayMs(50);
}

// The signal as the hunt sends it on its own account: once per hunt.
void SendNoReceive(Hunt& hunt) {
  if (!hunt.noReceiveSent) SendNoReceiveSignal(hunt);
}

void EndOnEot(Hunt& hunt) {
  hunt.receiver.lastBlock = true;
  DeliverTransfer();
  AppendTransferLog(" ** RECV got EOT!");
}

// An end run touched by noise, or data of a block whose lead was damaged:
// a live sender answers the no-receive signal by sending again, a finished
// one stays silent. A carrier that goes meanwhile proves nothing either way
// (it can go at any time), so the file is not taken on it: the hunt goes on
// and ends as it does without a carrier.
bool SenderAnswers(Hunt& hunt) {
  SendNoReceiveSignal(hunt);
  return serial::ByteArrivesWithin(kAnswerWaitMs) || !serial::CarrierPresent();
}

// An EOT read in the hunt: the end of the file only when it starts a pair
// that is the sender's end run.
void TakeEot(Hunt& hunt) {
  std::uint16_t& idleCount = hunt.receiver.idleCount;
  HuntRead(TwinWaitMs(), hunt);
  if (hunt.replyByte != EOT) {
    ++idleCount;
    return;
  }
  const std::size_t foreignBefore = hunt.foreignBytes;
  const std::vector<std::uint8_t> stretch = ReadUntilQuiet(hunt);
  switch (JudgeEotPair({foreignBefore, hunt.afterRefusal, stretch})) {
    case EotPairMeaning::End: EndOnEot(hunt); return;
    case EotPairMeaning::Cancel: EndOnCancel(); return;
    case EotPairMeaning::PossibleEnd:
      if (!SenderAnswers(hunt)) {
        EndOnEot(hunt);
        return;
      }
      ++idleCount;
      return;
    case EotPairMeaning::Data:
      // Data of a block whose lead was lost: it is gone from the line now,
      // so ask for the block again.
      ++idleCount;
      SendNoReceive(hunt);
      return;
  }
}

// An ENQ pair before the first block: the sender is still in its handshake,
// so this side's answer was lost on the line. It goes out again, and the
// sender can start. Anywhere else an ENQ is a miss like any other byte.
void TakeEnq(Hunt& hunt) {
  if (!HandshakeLeftover(ENQ)) {
    ++hunt.receiver.idleCount;
    platform::DelayMs(20);
    return;
  }
  HuntRead(TwinWaitMs(), hunt);
  if (hunt.replyByte == ENQ) serial::SendRepeated(ENQ, 2);
}

// A line silent for longer than a live sender can be: the no-receive signal
// goes out once more, and when that brings nothing either, the sender is gone.
void WatchForSilentSender(Hunt& hunt) {
  const std::uint64_t now = platform::MonotonicMs();
  if (!hunt.silenceAsked) {
    if (now - hunt.lastByteMs < kLiveSenderSilenceMs) return;
    SendNoReceiveSignal(hunt);
    hunt.silenceAsked = true;
    hunt.silenceAskedMs = platform::MonotonicMs();
    return;
  }
  if (now - hunt.silenceAskedMs < kSilentSenderAnswerWaitMs) return;
  FailTransfer();
  AppendErrorLog(" *** Recv Timeout! No Good Headers?");
  platform::SetEndNotice("The sender went silent: nothing came for " +
                         std::to_string((now - hunt.lastByteMs) / 1000) +
                         " s, and nothing answered the request to send again.");
}

// Reads until a valid header arrives or the receive is over; every read
// that gives nothing usable is a miss. Tells whether the header found may
// lie inside a block's data: the hunt read stray bytes before it, or sent
// a NAK run while bytes of a frame could still be on their way.
}  // namespace

// Empties the ring, but keeps a cancel run in it (CancelRunEvidence: a run
// that a block's data hardly hold by chance, and shorter than a sender's).
void FlushKeepingCancelRun() {
  serial::FlushReceiveKeepingRun(CAN, CancelRunEvidence(serial::CharacterMicros()));
}

void TakeUntilQuiet(std::size_t most, const std::function<bool(std::uint8_t)>& take) {
  const std::uint32_t characterTimesMs = kQuietCharacters * serial::CharacterMicros() / 1000;
  const auto quietMs = static_cast<std::uint16_t>(
      std::clamp<std::uint32_t>(characterTimesMs, kQuietLeastMs, kHuntWaitMs));
  std::uint8_t byte = 0;
  for (std::size_t taken = 0; taken < most && serial::ReadByteTimed(byte, quietMs); ++taken) {
    if (!take(byte)) return;
  }
}

void EndOnCancel() {
  FailTransfer();
  AppendTransferLog(" ** Sender sent CAN!");
}

void AbortFromKeyboard(std::uint16_t canCount) {
  FailTransfer();
  serial::SendRepeated(CAN, canCount);
  AppendTransferLog("Receive Aborted from Keyboard!");
}

bool HuntHeader(Receiver& receiver, bool nakIntoStream) {
  const TransferState& s = State();
  Hunt hunt{
      .receiver = receiver, .afterRefusal = !receiver.headerValid, .nakIntoStream = nakIntoStream};
  hunt.lastByteMs = platform::MonotonicMs();
  receiver.headerValid = false;
  receiver.idleCount = 0;
  do {
    HuntRead(kHuntWaitMs, hunt);
    switch (hunt.replyByte) {
      case SYN:
        HuntRead(kHuntWaitMs, hunt);
        if (hunt.replyByte == SYN) {
          ReadHeader(hunt);
          // A lead whose header was bad is the sender's frame, damaged: its
          // copy follows the NAK run, and the lead is no stray data.
          if (!receiver.headerValid) Uncount(hunt, kLeadLength);
        }
        break;
      case EOT: TakeEot(hunt); break;
      case CAN:
        HuntRead(TwinWaitMs(), hunt);
        if (hunt.replyByte == CAN) {
          EndOnCancel();
        } else {
          ++receiver.idleCount;
        }
        break;
      case ENQ: TakeEnq(hunt); break;
      case 0: ++receiver.idleCount; break;
      default:
        ++receiver.idleCount;
        platform::DelayMs(20);
        break;
    }
    if (receiver.idleCount > kNoReceiveMisses && !hunt.noReceiveSent) {
      SendNoReceiveSignal(hunt);
      hunt.nakIntoStream = true;
    }
    if (!receiver.headerValid && s.outcome == TransferOutcome::Running) {
      WatchForSilentSender(hunt);
    }
    if (receiver.idleCount > kMostMisses && s.outcome == TransferOutcome::Running) {
      FailTransfer();
      AppendErrorLog(" *** Recv Timeout! No Good Headers?");
    }
    if (AbortKeyPressed()) AbortFromKeyboard(10);
  } while (!receiver.headerValid && s.outcome == TransferOutcome::Running);
  return receiver.headerValid && (hunt.bytesRead > kLeadLength || hunt.nakIntoStream);
}

}  // namespace vorbex::protocol::receive
