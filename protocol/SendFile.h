// The sending engine's own working state: what it keeps from one step of a
// block cycle to the next and that nothing outside the engine reads. What
// the screen, the logs, the exit trap and the run sequence read is in
// TransferState (the block on the line, the frame in flight, the outcome).
#pragma once

#include <cstdint>

namespace vorbex::protocol {

struct Sender {
  bool finished = false;          // the sending loop must stop
  bool lastBlock = false;         // the block on the line is the file's last
  std::uint8_t retryCount = 0;    // resends of the block on the line
  std::uint16_t computedCrc = 0;  // CRC of the block on the line, sent in its header
  std::uint16_t idleCount = 0;    // misses in the current verdict wait
};

// SendFile, with the engine's working state in `sender`, where the caller
// can read it once the engine has returned.
void SendFileWith(Sender& sender);

}  // namespace vorbex::protocol
