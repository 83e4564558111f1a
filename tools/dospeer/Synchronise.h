// The handshake of the two ends: both send ENQ pairs until one reads the
// other's pair and answers it with one more.
#pragma once

#include "tools/dospeer/EventLog.h"
#include "tools/dospeer/SerialLine.h"

namespace vorbex::dospeer {

// True when the link is synchronised; false when the peer cancelled, the
// carrier went or 60 tries got no answer. There is no keyboard, so the
// abort key never ends it.
bool Synchronise(SerialLine& line, bool isSending, EventLog& log);

}  // namespace vorbex::dospeer
