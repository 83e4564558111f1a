// The host's serial lines behind COM1 to COM4, for the host the program is
// built for (HostLines on Linux, the Windows backend's on Windows).
#pragma once

#include <memory>

#include "platform/line/LineProvider.h"

namespace vorbex::platform::line {

std::unique_ptr<LineProvider> MakeHostLines();

}  // namespace vorbex::platform::line
