// The program's entry: the start phase (arguments, console, exit trap,
// checks) and the run sequence from port bring-up to the exit code.
#include "run/RunTransfer.h"

#include <cstdint>
#include <vector>

#include "display/FramedWindow.h"
#include "display/StatusScreen.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Hardware.h"
#include "platform/Process.h"
#include "protocol/CancelRun.h"
#include "protocol/Engines.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "record/Logs.h"
#include "record/TransferFile.h"
#include "record/TransferState.h"
#include "run/CommandLine.h"
#include "run/ExitTrap.h"
#include "run/Outcome.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex {
namespace {

constexpr std::uint8_t kMonochromeTextMode = 7;

void ChooseWindowColours() {
  WindowColours& colours = State().colours;
  if (platform::ReadBiosByte(platform::kBiosVideoMode) == kMonochromeTextMode) {
    colours.frameForeground = 15;
    colours.frameBackground = 0;
    colours.windowForeground = 15;
    colours.windowBackground = 0;
  } else {
    colours.windowForeground = 0;
    colours.windowBackground = 3;
  }
}

void InstallExitTrap() {
  State().previousExitHandler = platform::CurrentExitHandler();
  platform::SetExitHandler(&ExitTrap);
}

void ClearBuffers() {
  TransferState& state = State();
  state.blockBuffer.fill(0);
  state.ring.slots.fill(0);
}

void ReadArguments(const std::vector<std::string>& arguments) {
  TransferState& state = State();
  state.commandText = arguments[0];
  state.fileName = arguments[1];
  state.filePath = arguments[1];
  const char letter = state.commandText.At(0);
  state.mode = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  state.portDigit = state.commandText.At(1);  // '\0' when argument 1 has one character
  if (arguments.size() == 3) state.optionText = arguments[2];
}

// The transfer ended because the carrier went. The byte path may still be
// up (a serial server reports the carrier lost but carries on), so the far
// side is told rather than left to its time-outs.
void TellFarSideOfLostCarrier() {
  const bool failed = State().outcome == TransferOutcome::Failed;
  if (!failed || serial::CarrierPresent() || serial::LineLost()) return;
  protocol::SendCancelRunWithoutCarrier(protocol::FrameBytesOwed());
}

// Everything from port bring-up to the end of the run.
[[noreturn]] void RunSequence() {
  TransferState& state = State();

  if (!serial::InitialisePort()) {
    platform::WriteNewLine();
    platform::WriteText("    ");
    platform::WriteText(state.portName.View());
    platform::WriteText(" Initialization Failed!");
    platform::WriteNewLine();
    AppendErrorLog("Port Initialization Failed!");
    platform::EndProcess(1);
  }

  const std::uint64_t handshakeStartMs = platform::MonotonicMs();
  if (protocol::Synchronise()) {
    display::DrawStatusScreen();
    display::ShowStatusText("Allok! ");
    protocol::StartTransferClock();
    if (state.isSending) {
      serial::FlushReceive();
    } else {
      // The sender may have been synchronised first and started its first
      // block already; that frame stands behind the handshake's last ENQ
      // pairs. Emptying the whole ring would throw it away and leave both
      // sides waiting until they give up, so only the ENQ bytes go.
      serial::DiscardLeading(protocol::ENQ);
    }
    if (state.isSending) {
      protocol::SendFile();
      // Every block was acknowledged and the end went out: from here a
      // signal only hurries the end, which stays a success.
      if (state.outcome == TransferOutcome::Delivered) platform::SignalsOnlyShortenPauses();
    } else {
      protocol::ReceiveFile();
    }
    TellFarSideOfLostCarrier();
    display::CloseFramedWindow();

    if (!state.isSending) {
      if (state.outcome == TransferOutcome::Failed) {
        DiscardReceivedFile();
      } else {
        // The received data is on the disk before the run reports success;
        // a file that could not be flushed (or was never opened) is a
        // run-time fault, not a success.
        platform::FlushToDiskChecked(state.transferFile);
        KeepReceivedFile();
      }
    }
    NoteTransferEnded();
    if (state.transferFile.IsOpen()) platform::Close(state.transferFile);
  } else {
    // The synchronisation has closed (and when receiving removed) the file.
    FailTransfer();
    NoteHandshakeFailed(platform::MonotonicMs() - handshakeStartMs);
  }

  serial::RestorePort();
  platform::EndProcess(state.outcome == TransferOutcome::Failed ? 1 : 0);
}

}  // namespace

void RunTransfer() {
  const std::vector<std::string>& arguments = platform::Arguments();
  if (arguments.size() < 2) {
    platform::SetDirectVideo(false);
    ShowUsage();
    platform::EndProcess(1);
  }

  ChooseWindowColours();
  platform::ResetConsole();
  platform::SetDirectVideo(false);
  platform::SetBreakCheck(false);
  platform::SetRetraceWait(false);
  InstallExitTrap();
  ClearBuffers();
  ReadArguments(arguments);

  if (!ValidateArguments()) {
    ShowUsage();
    platform::EndProcess(1);
  }
  if (!CheckTransferFile()) platform::EndProcess(1);
  if (!CheckPortSetting()) platform::EndProcess(1);

  RunSequence();
}

}  // namespace vorbex
