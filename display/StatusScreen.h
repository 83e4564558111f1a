// The status window of a transfer: layout, progress figures, status text.
#pragma once

#include <string_view>

namespace vorbex::display {

void DrawStatusScreen();
void ShowBlockProgress();
// The byte count and the two rates alone. The sender shows a block's
// progress as the block starts, so after the last one these bring its
// window up to date.
void ShowTransferTotals();
void ShowStatusText(std::string_view text);

}  // namespace vorbex::display
