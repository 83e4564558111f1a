// The link synchronisation and the two transfer engines. They report their
// outcome only through the flags of TransferState.
#pragma once

namespace vorbex::protocol {

bool Synchronise();
void SendFile();
void ReceiveFile();

// Puts a cancel run (CAN bytes) on the line when this side ends a transfer
// early, so that the other side ends within seconds instead of after its
// time-outs. A receiver in its data step takes the rest of a block as data
// before it hunts again, so a sender's run outlasts a whole block.
void SendCancelRun();

}  // namespace vorbex::protocol
