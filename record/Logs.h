// The transfer log VORBEX.LOG and the error log VORBEX.ERR in the current
// directory: entries of CR LF lines, each appended whole.
#pragma once

#include <string>
#include <string_view>

namespace vorbex {

inline constexpr std::string_view kTransferLogName = "VORBEX.LOG";
inline constexpr std::string_view kErrorLogName = "VORBEX.ERR";

// Both keep the message as the run's last one (TransferState's
// lastLogMessage) before they write, whatever option L says.
void AppendTransferLog(std::string_view message);
void AppendErrorLog(std::string_view message);
// The fault entry of the exit trap: empty line, version, fault line.
void AppendFaultEntry(std::string_view faultLine);
// The same entry unchecked: a run that has already succeeded keeps its
// outcome when the error log cannot be written.
void AppendFaultEntryIfPossible(std::string_view faultLine);

}  // namespace vorbex
