// The ENQ handshake that makes sure the peer is running before any block
// moves. Both ends send an ENQ pair at the start of every try; the first one
// that reads the other's pair answers with one more pair.
#include <cstdint>

#include "display/StatusLayout.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "protocol/EchoCheck.h"
#include "protocol/EngineSupport.h"
#include "protocol/Engines.h"
#include "protocol/WireFormat.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol {
namespace {

constexpr std::int16_t kMostTries = 60;
constexpr std::uint16_t kSenderReplyWaitMs = 1100;
constexpr std::uint16_t kReceiverReplyWaitMs = 900;
constexpr unsigned kSettleMs = 100;
constexpr std::uint16_t kCancelRun = 5;

constexpr std::string_view kSynchronisingText = "Syncronizing! <ESC> or <CTRL-X> to abort!";
// Longer than the line it replaces, so it covers it.
constexpr std::string_view kSynchronisedText =
    "Syncronized!  <ESC> or <CTRL-X> to abort at block end!";

void ShowLine(std::string_view text) {
  const display::WindowPoint at = display::kStatusLayout.handshake;
  platform::MoveCursor(at.column, at.row);
  platform::WriteText(text);
}

// A failed handshake leaves no file open, and no empty received file behind.
void GiveUpTransferFile() {
  TransferState& state = State();
  if (state.isSending) {
    platform::Close(state.transferFile);
  } else {
    DiscardReceivedFile();
  }
}

}  // namespace

bool Synchronise() {
  OpenTransferFile();
  platform::ClearWindow();
  ShowLine(kSynchronisingText);
  serial::FlushReceive();
  platform::DelayMs(kSettleMs);

  std::int16_t tryCount = 0;
  bool done = false;
  bool synchronised = false;
  bool echoes = false;
  while (!done) {
    serial::SendRepeated(ENQ, 2);
    ++tryCount;
    const std::uint16_t replyWait = State().isSending ? kSenderReplyWaitMs : kReceiverReplyWaitMs;
    std::uint8_t byte = 0;
    serial::ReadByteTimed(byte, replyWait);
    if (byte == ENQ) {
      serial::ReadByteTimed(byte, replyWait);
      if (byte == ENQ) {
        done = true;
        // The pair may be this side's own, given back by the line.
        echoes = LineEchoesProbe();
        if (!echoes) {
          serial::SendRepeated(ENQ, 2);
          synchronised = true;
        }
      }
    } else if (byte == CAN) {
      serial::ReadByteTimed(byte, replyWait);
      if (byte == CAN) {
        done = true;
        synchronised = false;
        State().handshakeCancelledByPeer = true;
      }
    } else if (byte == 0) {
      // Nothing arrived: wait as long again before the next try.
      platform::DelayMs(replyWait);
    }

    if (AbortKeyPressed()) {
      serial::SendRepeated(CAN, kCancelRun);
      done = true;
      synchronised = false;
    }
    if (!serial::CarrierPresent()) {
      done = true;
      synchronised = false;
    }
    if (tryCount >= kMostTries) done = true;
  }

  if (synchronised) {
    ShowLine(kSynchronisedText);
    return true;
  }
  if (echoes) ReportEchoingLine();
  GiveUpTransferFile();
  return false;
}

}  // namespace vorbex::protocol
