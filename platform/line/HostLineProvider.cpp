/*
 * Makes HostLines the provider, so callers depend only on the LineProvider interface.
 */
#include "platform/line/HostLineProvider.h"

#include "platform/line/HostLines.h"

namespace vorbex::platform::line {

std::unique_ptr<LineProvider> MakeHostLines() { return std::make_unique<HostLines>(); }

}  // namespace vorbex::platform::line
