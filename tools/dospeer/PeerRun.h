// One run of the far side, in the DOS program's order: the file checked
// and opened, the handshake, the status window drawn (a pause of the time
// it takes), the receive ring emptied, then the engine; a received file is
// deleted again when the receive failed. With a log, the bytes that still
// arrive after the run are logged until the line goes quiet.
//
// The loopback plug (--echo) has no protocol: it writes back every byte it
// reads until the line hangs up.
#pragma once

#include "tools/dospeer/Options.h"

namespace vorbex::dospeer {

// The process exit code: 0 when the file got across (and, for the plug,
// when the line hung up), 1 otherwise. Messages go to standard error.
int RunPeer(const Options& options);

}  // namespace vorbex::dospeer
