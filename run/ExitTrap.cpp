// The exit handler of a run: after a run-time fault it puts the file, the
// screen and the port back (with a cancel run on the line first) and then
// records the fault; after an ordinary end it only hands over to the
// handler installed before it.
#include "run/ExitTrap.h"

#include <string>

#include "display/FramedWindow.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "protocol/CancelRun.h"
#include "record/Logs.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "run/Outcome.h"
#include "serial/Port.h"

namespace vorbex {
namespace {

// The other side learns at once that this run is over, unless the file is
// already across; a completed receive only shortens the restore. A sender
// stopped in the middle of a frame finishes it with the run, as far as the
// run's bound lets it, so that the process ends soon at any speed.
void PutPortBack() {
  if (State().outcome == TransferOutcome::Kept) {
    serial::RestorePortWithoutSettling();
    return;
  }
  protocol::SendCancelRun(protocol::FrameBytesOwed());
  serial::RestorePort();
}

// A fault or signal that came after the engine had the whole file (every
// block written and acknowledged, or the sender's end run read) but before
// the final flush: the sender has been told, so the file is kept when it
// can still be flushed.
void KeepAWholeReceive() {
  TransferState& state = State();
  if (state.isSending || state.outcome != TransferOutcome::Delivered) return;
  if (state.transferFile.IsOpen() && platform::FlushToDisk(state.transferFile)) KeepReceivedFile();
}

}  // namespace

void ExitTrap() {
  TransferState& state = State();
  if (platform::FaultPending()) {
    const platform::FaultAddress address = platform::PendingFaultAddress();
    const std::string number = std::to_string(platform::ExitCode()).substr(0, 4);
    const std::string faultLine =
        "  **** RunTime Error #" + number + " at " + platform::FaultAddressText(address) + ".";

    KeepAWholeReceive();
    if (state.transferFile.IsOpen()) platform::Close(state.transferFile);
    DiscardReceivedFile();  // removes only a file this run created for receiving
    display::CloseFramedWindow();
    if (state.savedPort.saved) PutPortBack();
    if (state.outcome == TransferOutcome::Kept) {
      // A completed receive stays completed whatever ended the run
      // afterwards, a full disk under the error log included; the fault
      // report follows the line that says so.
      NoteTransferEnded();
      AppendFaultEntryIfPossible(faultLine);
      platform::SetExitHandler(state.previousExitHandler);
      platform::EndProcess(0);
    }
    // Written last: when the error log cannot be written either, that fault
    // ends the process at once, and the clean-up above is already done.
    AppendFaultEntry(faultLine);
  }
  platform::SetExitHandler(state.previousExitHandler);
}

}  // namespace vorbex
