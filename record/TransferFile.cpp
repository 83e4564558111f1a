#include "record/TransferFile.h"

#include <cerrno>

#include "platform/Files.h"
#include "platform/Process.h"
#include "record/TransferState.h"

namespace vorbex {

// File operations use the whole name from the command line; `fileName` is
// only its first 40 characters, for the screen and the logs.
const std::string& TransferPath() {
  const TransferState& state = State();
  return state.filePath.empty() ? state.fileName.Str() : state.filePath;
}

void OpenTransferFile() {
  TransferState& state = State();
  state.transferFile.Bind(TransferPath());
  if (state.mode == 'R') {
    // Created exclusively: a file that appeared since the check is never
    // truncated, and only a file created here may later be deleted.
    const std::uint16_t result = platform::CreateNew(state.transferFile);
    const int createError = errno;
    state.createdTransferFile = result == 0;
    state.isSending = false;
    // A file that cannot be created fails the receive now, before the
    // handshake: otherwise the sender would move blocks that go nowhere.
    if (!state.createdTransferFile) {
      platform::RaiseRunTimeFault(static_cast<platform::Fault>(result), "file create",
                                  TransferPath(), createError);
    }
  } else {
    // Sending needs only read access, so a read-only file goes out normally.
    platform::OpenExisting(state.transferFile, platform::OpenMode::Read);
    state.createdTransferFile = false;
    state.isSending = true;
  }
}

void DiscardReceivedFile() {
  TransferState& state = State();
  if (state.transferFile.IsOpen()) {
    platform::Close(state.transferFile);
  }
  if (state.createdTransferFile && !state.isSending) {
    platform::Delete(state.transferFile.Name());
    state.createdTransferFile = false;
  }
}

void KeepReceivedFile() {
  TransferState& state = State();
  state.outcome = TransferOutcome::Kept;
  state.createdTransferFile = false;
  platform::SignalsOnlyShortenPauses();
}

}  // namespace vorbex
