// The receiving engine's header hunt: reads the line until a valid header
// arrives or the receive is over, and tells the end of the file (the
// sender's end run) and a cancel apart from the same bytes inside a
// block's data. Also the small pieces the rest of the engine shares with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "protocol/ReceiveFile.h"
#include "record/TransferState.h"

namespace vorbex::protocol::receive {

// A whole frame: SYN SYN, length field, CRC and a full block's data.
inline constexpr std::size_t kLongestStretch = kBlockSize + 6;

// Reads until a valid header arrives (the receiver's headerValid and
// receivedCrc and State().blockLength set) or the receive is over.
// `nakIntoStream`: this side's last answer was a NAK run that a sender
// still sending may have missed. Tells whether the header found may lie
// inside a block's data: the hunt read stray bytes before it, or a NAK run
// went out while bytes of a frame could still be on their way.
bool HuntHeader(Receiver& receiver, bool nakIntoStream);

// Empties the ring, but keeps a cancel run in it (CancelRunEvidence: a run
// that a block's data hardly hold by chance, and shorter than a sender's).
void FlushKeepingCancelRun();
// Takes bytes off the line, each handed to `take`, until the line has been
// quiet for eight character times (at least 50 ms), `most` bytes were
// taken, or `take` says stop (returns false).
void TakeUntilQuiet(std::size_t most, const std::function<bool(std::uint8_t)>& take);
// The sender's cancel pair ends the receive, failed.
void EndOnCancel();
void AbortFromKeyboard(std::uint16_t canCount);

}  // namespace vorbex::protocol::receive
