// The receiving engine's own working state: what it keeps from one step of
// a block cycle to the next (the header hunt included) and that nothing
// outside the engine reads. What the screen, the logs, the exit trap and
// the run sequence read is in TransferState (the block in hand, the
// outcome).
#pragma once

#include <cstdint>

namespace vorbex::protocol {

struct Receiver {
  // The file's last block has arrived: a short block, or the sender's end
  // run. Also when an abort came with it, which fails the transfer anyway.
  bool lastBlock = false;
  // The last hunt found an acceptable header and no CRC mismatch followed.
  bool headerValid = true;
  std::uint16_t receivedCrc = 0;  // the CRC in that header
  std::uint16_t idleCount = 0;    // misses in the current header hunt
};

// ReceiveFile, with the engine's working state in `receiver`, where the
// caller can read it once the engine has returned.
void ReceiveFileWith(Receiver& receiver);

}  // namespace vorbex::protocol
