// The link synchronisation and the two transfer engines. The engines report
// how the transfer ended only through TransferState's outcome.
#pragma once

namespace vorbex::protocol {

bool Synchronise();
void SendFile();
void ReceiveFile();

}  // namespace vorbex::protocol
