// The exit handler of a run: after a run-time fault it records the fault
// and puts the file, the screen and the port back; after an ordinary end it
// only hands over to the handler installed before it.
#include <string>

#include "display/FramedWindow.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "run/Logs.h"
#include "run/RunTransfer.h"
#include "run/TextFormat.h"
#include "run/TransferFile.h"
#include "run/TransferState.h"
#include "serial/Port.h"

namespace vorbex {

void ExitTrap() {
  TransferState& state = State();
  if (platform::FaultPending()) {
    const platform::FaultAddress address = platform::PendingFaultAddress();
    const std::string number = std::to_string(platform::ExitCode()).substr(0, 4);
    const std::string faultLine = "  **** RunTime Error #" + number + " at " +
                                  HexWord(address.segment) + ":" + HexWord(address.offset) + ".";

    if (state.transferFile.IsOpen()) state.lastIoResult = platform::Close(state.transferFile);
    AppendFaultEntry(faultLine);
    DiscardReceivedFile();  // removes only a file this run created for receiving
    display::CloseFramedWindow();
    if (state.savedPort.saved) serial::RestorePort();
  }
  platform::SetExitHandler(state.previousExitHandler);
}

}  // namespace vorbex
