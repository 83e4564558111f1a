// The link synchronisation and the two transfer engines. They report their
// outcome only through the flags of TransferState.
#pragma once

namespace vorbex::protocol {

bool Synchronise();
void SendFile();
void ReceiveFile();

}  // namespace vorbex::protocol
