#include "platform/console/PlainTextDisplay.h"

#include "platform/console/Cp437.h"

namespace vorbex::platform::console {

bool PlainTextDisplay::Text(std::string_view text) {
  pending_ += PlainTextToUtf8(text);
  return pending_.size() < kFlushAtBytes || Flush();
}

bool PlainTextDisplay::Flush() {
  if (pending_.empty()) return true;
  const bool written = writer_(pending_);
  pending_.clear();
  return written;
}

}  // namespace vorbex::platform::console
