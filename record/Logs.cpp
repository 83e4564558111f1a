/*
 * Builds the entries of both logs as CR LF lines behind an empty one and hands each to the
 * platform in a single call. Ordinary entries leave their shortened message in the shared
 * TransferState, and the transfer entry also takes its switch, file name and figures from there.
 */
#include "record/Logs.h"

#include <string>

#include "platform/Files.h"
#include "record/TextFormat.h"
#include "record/TransferState.h"

namespace vorbex {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kMessageLimit = 40;

std::string Line(std::string_view text) { return std::string(text) + std::string(kLineEnd); }

// The fault line goes in whole, without the 40-character cut, and lastLogMessage stays as it was.
std::string FaultEntry(std::string_view faultLine) {
  std::string entry = Line("");
  entry += Line(kVersionText);
  entry += Line(faultLine);
  return entry;
}

}  // namespace

// Each entry is built whole and handed over in one piece: the platform
// appends it under a lock, so two runs in the same directory never
// interleave their lines.
void AppendTransferLog(std::string_view message) {
  // Cut before both uses, so lastLogMessage and the log hold the same text; a shorter message
  // passes unchanged.
  message = message.substr(0, kMessageLimit);
  TransferState& state = State();
  state.lastLogMessage = message;
  if (!state.logEnabled) return;

  std::string entry = Line("");
  entry += Line("Version: " + std::string(kVersionText));
  entry += Line(FormatTimestamp() + " " + std::string(message));
  entry += Line(state.fileName.Str() + " BYTES= " + std::to_string(state.totalBytes) +
                "  CPSAve = " + std::to_string(state.averageCps));
  platform::AppendTextChecked(kTransferLogName, entry);
}

void AppendErrorLog(std::string_view message) {
  message = message.substr(0, kMessageLimit);
  State().lastLogMessage = message;
  std::string entry = Line("");
  entry += Line(kVersionText);
  entry += Line(FormatTimestamp());
  entry += Line(message);
  platform::AppendTextChecked(kErrorLogName, entry);
}

void AppendFaultEntry(std::string_view faultLine) {
  platform::AppendTextChecked(kErrorLogName, FaultEntry(faultLine));
}

void AppendFaultEntryIfPossible(std::string_view faultLine) {
  platform::AppendText(kErrorLogName, FaultEntry(faultLine));
}

}  // namespace vorbex
