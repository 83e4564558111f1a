// The receiving engine of the DOS program, step by step: it hunts for a
// header (SYN pair, length field, CRC), takes the length field plus one
// data bytes from the ring with no time limit but the carrier, checks the
// CRC and answers: four SYN for a good block, four SUB for a bad CRC, six
// NAK for a length field above 2047; a hunt that misses 351 times sends
// the no-receive signal (four NAK, four SUB) once, and one that misses 2001
// times gives up. A good block shorter than 2048 bytes ends the receive,
// and so does an EOT pair in the hunt; a CAN pair cancels it.
//
// A length field of 0 is a one-byte block. For tests it can press the
// abort key (Ctrl-X) in the hunt that follows a given number of good
// blocks; it then sends its ten CAN.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/dospeer/EventLog.h"
#include "tools/dospeer/SerialLine.h"

namespace vorbex::dospeer {

struct ReceiveSettings {
  std::optional<std::uint32_t> cancelAfterBlocks;
  std::uint32_t accountMs = 0;  // pause between the two SYN pairs of a good block
};

struct ReceiveOutcome {
  bool lastBlock = false;
  bool receiveOver = false;
  bool receiveAborted = false;
};

// Writes the good blocks to the file open for writing at `fileFd`.
ReceiveOutcome ReceiveFile(SerialLine& line, int fileFd, const ReceiveSettings& settings,
                           EventLog& log);

}  // namespace vorbex::dospeer
