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

std::string Subject(const RunOutcome& outcome) {
  if (outcome.succeeded) return (outcome.sending ? "Sent " : "Received ") + outcome.file;
  return (outcome.sending ? "Send of " : "Receive of ") + outcome.file + " failed";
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

std::string OutcomeLine(const RunOutcome& outcome) {
  std::string line = Subject(outcome);
  if (outcome.figures) {
    line += " (" + std::to_string(outcome.figures->bytes) + " bytes, " +
            std::to_string(outcome.figures->averageCps) + " cps average)";
  }
  return line + Reason(outcome.reason);
}

void NoteHandshakeFailed(std::uint64_t handshakeMs) {
  RunOutcome outcome;
  outcome.sending = State().mode == 'S';
  outcome.file = TransferPath();
  outcome.reason = HandshakeReason(handshakeMs);
  platform::SetOutcomeLine(OutcomeLine(outcome));
}

void NoteTransferEnded() {
  const TransferState& state = State();
  RunOutcome outcome;
  outcome.sending = state.isSending;
  outcome.succeeded = Succeeded();
  outcome.file = TransferPath();
  outcome.figures = TransferFigures{state.totalBytes, state.averageCps};
  outcome.reason = TransferReason(outcome.succeeded);
  platform::SetOutcomeLine(OutcomeLine(outcome));
}

}  // namespace vorbex
