/*
 * Draws the status window's fixed labels once and then writes changing figures over the places
 * beside them. DrawStatusScreen has to come first, since it opens the window that the positions in
 * kStatusLayout are relative to. The figures are read from State() at each call, so callers update
 * it before asking for a display.
 */
#include "display/StatusScreen.h"

#include "display/FramedWindow.h"
#include "display/StatusLayout.h"
#include "platform/Console.h"
#include "record/TransferState.h"

namespace vorbex::display {
namespace {

// MoveCursor ignores a point outside the window, and the text would then go wherever the cursor
// was. Text past the right edge wraps.
void WriteAt(WindowPoint at, std::string_view text) {
  platform::MoveCursor(at.column, at.row);
  platform::WriteText(text);
}

// Adds the remembered window origin, so it matches WriteAt's cell while the window opened last is
// still active.
void PlaceCursorAt(WindowPoint at) { PlaceCursor(at.column, at.row); }

}  // namespace

void DrawStatusScreen() {
  TransferState& state = State();
  // Labels are only ever switched away from their start values.
  if (platform::DirectVideo()) state.biosLabel = "OFF";
  if (!state.logEnabled) state.logLabel = "OFF";
  // The leading blank keeps the value three characters wide, like "OFF".
  if (state.fifoEnabled) state.fifoLabel = " ON";

  const FrameBox& frame = kStatusLayout.frame;
  OpenFramedWindow(frame.left, frame.top, frame.right, frame.bottom);

  WriteAt(kStatusLayout.title, "VORBEX " + std::string(kVersionText));
  WriteAt(kStatusLayout.switches, "BIOS=" + state.biosLabel.Str() + "  LOG=" +
                                      state.logLabel.Str() + "  FIFO=" + state.fifoLabel.Str());
  // A long name is cut where the window ends rather than wrapped into the
  // rows below.
  const std::string fileLabel = "File: ";
  // The width is 41 + 1 - 3 - 6 = 33 characters; a shorter name is written whole.
  WriteAt(kStatusLayout.fileName,
          fileLabel + state.fileName.Str().substr(
                          0, kStatusLayout.FieldWidth(kStatusLayout.fileName, fileLabel)));
  WriteAt(kStatusLayout.transferTime.label,
          state.mode == 'S' ? "TransFer Time   : Calculating" : "Transfer Time   : NA");
  // The size decides here, not the mode, so an empty file being sent also reads "Receiving!".
  if (state.fileSize > 0) {
    WriteAt(kStatusLayout.fileSize, "File Size       : ");
    platform::WriteNumber(state.fileSize, 0);
  } else {
    WriteAt(kStatusLayout.fileSize, "File Size       : Receiving!");
  }
  WriteAt(kStatusLayout.port, "Port            : " + state.portName.Str());
  WriteAt(kStatusLayout.blockNumber.label, "Cur Block #     :");
  WriteAt(kStatusLayout.blockSize.label, "Cur Block Size  :");
  WriteAt(kStatusLayout.totalBytes.label, "Total Bytes Sent:");
  WriteAt(kStatusLayout.lastBlockCps.label, "Cps Last Block  :");
  WriteAt(kStatusLayout.averageCps.label, "Average Cps     :");
  WriteAt(kStatusLayout.transferStatus.label, "Xfer Status     :");
  // This is the last inside row: text running past column 41 would scroll the window. The hint
  // ends at column 32.
  WriteAt(kStatusLayout.cancelHint, "     ( <ESC> OR ^X to Cancel )");
}

void ShowBlockProgress() {
  const TransferState& state = State();
  PlaceCursorAt(kStatusLayout.blockNumber.figure);
  platform::WriteNumber(static_cast<std::int32_t>(state.blockNumber), 0);
  PlaceCursorAt(kStatusLayout.blockSize.figure);
  // Width 4 lets 512 cover an earlier 2048.
  platform::WriteNumber(state.blockLength, 4);
  ShowTransferTotals();
}

void ShowTransferTotals() {
  const TransferState& state = State();
  PlaceCursorAt(kStatusLayout.totalBytes.figure);
  platform::WriteNumber(state.totalBytes, 0);
  // Trailing blanks cover the digits of a longer figure shown before.
  PlaceCursorAt(kStatusLayout.lastBlockCps.figure);
  platform::WriteNumber(static_cast<std::int32_t>(state.lastBlockCps), 0);
  // Enough for a rate that loses up to three digits, as from 11234 to 987.
  platform::WriteText("   ");
  PlaceCursorAt(kStatusLayout.averageCps.figure);
  platform::WriteNumber(static_cast<std::int32_t>(state.averageCps), 0);
  platform::WriteText("  ");
}

// Nothing after the text is cleared, so a caller pads a shorter text with blanks to cover a longer
// one. From column 21, 21 characters fit.
void ShowStatusText(std::string_view text) { WriteAt(kStatusLayout.transferStatus.figure, text); }

}  // namespace vorbex::display
