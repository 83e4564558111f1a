#include "platform/console/PlainTextDisplay.h"

#include "platform/console/Cp437.h"

namespace vorbex::platform::console {

bool PlainTextDisplay::Text(std::string_view text) { return writer_(PlainTextToUtf8(text)); }

}  // namespace vorbex::platform::console
