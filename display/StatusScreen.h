// The status window of a transfer: layout, progress figures, status text.
#pragma once

#include <string_view>

namespace vorbex::display {

void DrawStatusScreen();
void ShowBlockProgress();
void ShowStatusText(std::string_view text);

}  // namespace vorbex::display
