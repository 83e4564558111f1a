#include "display/StatusScreen.h"

#include "display/FramedWindow.h"
#include "platform/Console.h"
#include "record/TransferState.h"

namespace vorbex::display {
namespace {

void WriteAt(int column, int row, std::string_view text) {
  platform::MoveCursor(column, row);
  platform::WriteText(text);
}

}  // namespace

void DrawStatusScreen() {
  TransferState& state = State();
  // Labels are only ever switched away from their start values.
  if (platform::DirectVideo()) state.biosLabel = "OFF";
  if (!state.logEnabled) state.logLabel = "OFF";
  if (state.fifoEnabled) state.fifoLabel = " ON";

  OpenFramedWindow(20, 6, 62, 22);

  WriteAt(2, 1, "VORBEX " + std::string(kVersionText));
  WriteAt(3, 3,
          "BIOS=" + state.biosLabel.Str() + "  LOG=" + state.logLabel.Str() + "  FIFO=" +
              state.fifoLabel.Str());
  // A long name wraps onto row 6, whose text then covers all but its first
  // two columns.
  WriteAt(3, 5, "File: " + state.fileName.Str());
  WriteAt(3, 6, state.mode == 'S' ? "TransFer Time   : Calculating" : "Transfer Time   : NA");
  if (state.fileSize > 0) {
    WriteAt(3, 7, "File Size       : ");
    platform::WriteNumber(state.fileSize, 0);
  } else {
    WriteAt(3, 7, "File Size       : Receiving!");
  }
  WriteAt(3, 8, "Port            : " + state.portName.Str());
  WriteAt(3, 9, "Cur Block #     :");
  WriteAt(3, 10, "Cur Block Size  :");
  WriteAt(3, 11, "Total Bytes Sent:");
  WriteAt(3, 12, "Cps Last Block  :");
  WriteAt(3, 13, "Average Cps     :");
  WriteAt(3, 14, "Xfer Status     :");
  WriteAt(3, 15, "     ( <ESC> OR ^X to Cancel )");
}

void ShowBlockProgress() {
  const TransferState& state = State();
  PlaceCursor(21, 9);
  platform::WriteNumber(state.blockNumber, 0);
  // blockLength holds the length field (length - 1) while the block is on
  // the line; the sum wraps in 16 bits as the field does.
  PlaceCursor(21, 10);
  platform::WriteNumber(static_cast<std::uint16_t>(state.blockLength + 1), 4);
  PlaceCursor(21, 11);
  platform::WriteNumber(state.totalBytes, 0);
  // Trailing blanks cover the digits of a longer figure shown before.
  PlaceCursor(21, 12);
  platform::WriteNumber(state.lastBlockCps, 0);
  platform::WriteText("   ");
  PlaceCursor(21, 13);
  platform::WriteNumber(state.averageCps, 0);
  platform::WriteText("  ");
}

void ShowStatusText(std::string_view text) {
  platform::MoveCursor(21, 14);
  platform::WriteText(text);
}

}  // namespace vorbex::display
