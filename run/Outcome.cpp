#include "run/Outcome.h"

#include <string_view>

#include "platform/Process.h"
#include "protocol/WireFormat.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "serial/Port.h"

namespace vorbex {
namespace {

// What the sender logs before its end run: a failure after it (the carrier
// went while the end pairs went out) is no longer told by it.
constexpr std::string_view kSenderEndMessage = "LastBlock Processed!";

std::string Subject(const OutcomeLineParts& parts) {
  if (parts.succeeded) return (parts.sending ? "Sent " : "Received ") + parts.file;
  return (parts.sending ? "Send of " : "Receive of ") + parts.file + " failed";
}

// The reason follows a colon; a log message keeps its leading blanks, which
// then stand for the blank after the colon.
std::string Reason(const std::string& reason) {
  if (reason.empty()) return {};
  return reason.front() == ' ' ? ":" + reason : ": " + reason;
}

// The engine's notice without its line end, taken over by the outcome line
// so that the host does not print it once more.
std::string TakeEndNotice() {
  std::string notice = platform::EndNoticeText();
  if (!notice.empty()) notice.pop_back();
  platform::SetEndNotice("");
  return notice;
}

std::string HandshakeReason(std::uint64_t handshakeMs) {
  const TransferState& state = State();
  if (std::string notice = TakeEndNotice(); !notice.empty()) return notice;
  if (state.lastKey == protocol::ESC || state.lastKey == protocol::CAN) {
    return "cancelled from the keyboard during the handshake";
  }
  if (state.handshakeCancelledByPeer) return "the other side cancelled the handshake";
  if (!serial::CarrierPresent()) return "carrier lost during the handshake";
  return "no answer to the handshake in " + std::to_string((handshakeMs + 500) / 1000) + " s";
}

bool Succeeded() { return State().outcome != TransferOutcome::Failed; }

std::string TransferReason(bool succeeded) {
  const TransferState& state = State();
  const std::string& message = state.lastLogMessage;
  if (succeeded) return message;
  if (std::string notice = TakeEndNotice(); !notice.empty()) return notice;
  if (!message.empty() && message != kSenderEndMessage) return message;
  if (!serial::CarrierPresent()) return "carrier lost";
  return "the transfer did not complete";
}

}  // namespace

std::string OutcomeLine(const OutcomeLineParts& parts) {
  std::string line = Subject(parts);
  if (parts.figures) {
    line += " (" + std::to_string(parts.figures->bytes) + " bytes, " +
            std::to_string(parts.figures->averageCps) + " cps average)";
  }
  return line + Reason(parts.reason);
}

void NoteHandshakeFailed(std::uint64_t handshakeMs) {
  OutcomeLineParts parts;
  parts.sending = State().mode == 'S';
  parts.file = TransferPath();
  parts.reason = HandshakeReason(handshakeMs);
  platform::SetOutcomeLine(OutcomeLine(parts));
}

void NoteTransferEnded() {
  const TransferState& state = State();
  OutcomeLineParts parts;
  parts.sending = state.isSending;
  parts.succeeded = Succeeded();
  parts.file = TransferPath();
  parts.figures = TransferFigures{state.totalBytes, state.averageCps};
  parts.reason = TransferReason(parts.succeeded);
  platform::SetOutcomeLine(OutcomeLine(parts));
}

}  // namespace vorbex
