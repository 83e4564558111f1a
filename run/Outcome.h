// The line that tells how a run ended: what became of the file, the bytes
// that went across with the average rate, and the reason, in the logs'
// words where they have some. The host prints it after the window has
// closed, as the last line of the output:
//   Sent DATA.BIN (40000 bytes, 11520 cps average): LastBlock Processed!
//   Receive of DATA.BIN failed (6144 bytes, 3011 cps average): ** Sender sent CAN!
//   Send of DATA.BIN failed: no answer to the handshake in 132 s
// A run-time fault or signal is told by the fault report instead; only a
// completed receive that such an end kept also gets its outcome line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorbex {

struct TransferFigures {
  std::int64_t bytes = 0;
  std::uint32_t averageCps = 0;
};

struct OutcomeLineParts {
  bool sending = false;
  bool succeeded = false;
  std::string file;
  std::optional<TransferFigures> figures;  // none when no block could move
  std::string reason;                      // may start with the logs' blanks
};

std::string OutcomeLine(const OutcomeLineParts& parts);

// The handshake failed after `handshakeMs`: the reason is an echoing line,
// a cancel from the keyboard or by the peer, a lost carrier, or no answer.
void NoteHandshakeFailed(std::uint64_t handshakeMs);
// The engine has ended and the received file is kept or discarded: the
// reason is the engine's own notice, its last log message, or the carrier.
void NoteTransferEnded();

}  // namespace vorbex
