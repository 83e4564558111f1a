// The receiving engine: takes the file from the sender block by block and
// writes every block whose CRC matches to the newly created transfer file.
//
// Each cycle hunts for a header, takes the block's data straight from the
// receive ring, checks the CRC and answers (four SYN: accepted; four SUB:
// send it again) before it writes the block, so that the sender's next
// block can arrive while the disk write runs. The outcome is left in
// `lastBlock`, `receiveOver` and `receiveAborted`.
#include <cstdint>

#include "display/StatusScreen.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "protocol/EngineSupport.h"
#include "protocol/Engines.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "run/Logs.h"
#include "run/TransferState.h"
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

// After SYN SYN: the four header bytes, then the header test. A length
// field of 0 is a one-byte block; above 2047 the header is bad.
void ReadHeader() {
  TransferState& s = State();
  for (std::uint16_t& headerByte : s.headerBytes) serial::ReadWordTimed(headerByte, kHuntWaitMs);
  s.blockLength = Word(s.headerBytes[1], s.headerBytes[0]);
  s.receivedCrc = Word(s.headerBytes[3], s.headerBytes[2]);
  if (s.blockLength > kLargestLengthField) {
    serial::SendRepeated(NAK, 6);
    serial::FlushReceive();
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

// Reads until a valid header arrives or the receive is over; every read
// that gives nothing usable is a miss.
void HuntHeader() {
  TransferState& s = State();
  s.headerValid = false;
  s.headerBytes[0] = 0;
  s.headerBytes[1] = 0;
  s.idleCount = 0;
  bool noReceiveSent = false;
  do {
    serial::ReadByteTimed(s.replyByte, kHuntWaitMs);
    switch (s.replyByte) {
      case SYN:
        serial::ReadByteTimed(s.replyByte, kHuntWaitMs);
        if (s.replyByte == SYN) ReadHeader();
        break;
      case EOT:
        serial::ReadByteTimed(s.replyByte, kTwinWaitMs);
        if (s.replyByte == EOT) {
          s.receiveOver = true;
          s.lastBlock = true;
          AppendTransferLog(" ** RECV got EOT!");
        } else {
          ++s.idleCount;
        }
        break;
      case CAN:
        serial::ReadByteTimed(s.replyByte, kTwinWaitMs);
        if (s.replyByte == CAN) {
          s.receiveAborted = true;
          s.receiveOver = true;
          AppendTransferLog(" ** Sender sent CAN!");
        } else {
          ++s.idleCount;
        }
        break;
      case 0:
        ++s.idleCount;
        break;
      default:
        ++s.idleCount;
        platform::DelayMs(20);
        break;
    }
    if (!noReceiveSent && s.idleCount > kNoReceiveMisses) {
      serial::SendRepeated(NAK, 4);
      serial::SendRepeated(SUB, 4);
      serial::FlushReceive();
      noReceiveSent = true;
      display::ShowStatusText("No Receive!");
      s.statusShowsProblem = true;
      platform::DelayMs(50);
    }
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
bool TakeBlockData() {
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

void AcceptBlock() {
  TransferState& s = State();
  serial::SendRepeated(SYN, 2);
  ++s.receivedLength;  // the length again, after the length field
  AccountBlock(s.receivedLength);
  serial::SendRepeated(SYN, 2);
  ++s.blockNumber;
  platform::WriteChecked(s.transferFile, s.blockBuffer.data(), s.receivedLength);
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
  serial::FlushReceive();  // whatever followed the block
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
      if (!serial::CarrierPresent()) {
        s.receiveOver = true;
        s.receiveAborted = true;
      }
    }

    if (AbortKeyPressed()) AbortFromKeyboard(3);
  } while (!s.receiveOver && !s.lastBlock);

  if (s.lastBlock) AppendTransferLog(" ** LastBlock Processed by RECV!");
}

}  // namespace vorbex::protocol
