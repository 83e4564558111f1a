// Cancel runs: the CAN bytes a side puts on the line when it ends a
// transfer early (it gives up, the receiver cancelled, a fault or signal
// ends the run), so that the other side ends within seconds instead of
// after its time-outs.
//
// Words used here:
//   frame rest   the bytes of a frame in flight that the receiver is still
//                owed. A receiver in its data step takes a block's length
//                of bytes before it hunts again, so a sender that stops in
//                the middle of a frame covers them first.
//   run beyond   the CAN after the frame rest (the whole run when no frame
//                is in flight): about half a second of line time, at least
//                10 CAN and never more than a frame's worth. Long enough
//                that part of it survives a receiver emptying its ring,
//                short enough that a slow line is soon free for the next
//                transfer.
//   longest run  no run holds the line for more than about a second and a
//                half, so that a run ended by a signal is over soon at any
//                speed. Where the frame rest needs more, the run sends what
//                fits, and the receiver ends through its own data-step
//                time-out and hunt.
#pragma once

#include <cstdint>

namespace vorbex::protocol {

// The rule, from the time one character takes on the line.
std::uint16_t CancelRunBeyondFrame(std::uint32_t characterMicros);
std::uint16_t LongestCancelRun(std::uint32_t characterMicros);
// The frame rest, then the run beyond, within the longest run.
std::uint16_t CancelRunLength(std::uint16_t frameRest, std::uint32_t characterMicros);
// The least run of CAN that a receiver keeps as a cancel run when it
// empties its ring. At most 32, which a block's data hardly hold by chance,
// and always below the run beyond a frame: a flush that met only the start
// of a sender's run still leaves a CAN pair of it for the next hunt.
std::uint16_t CancelRunEvidence(std::uint32_t characterMicros);

// The frame rest of the sender's block on the line, as the header and data
// steps leave State().sentFrame and blockLength; 0 when no frame
// is in flight, when the data step was cut short by the receiver's NAK
// pair (it is hunting then), and on the receiving side.
std::uint16_t FrameBytesOwed();

// Puts a cancel run on the line after `frameRest` bytes of CAN that finish
// the frame in flight, at the open port's speed, in pieces that each look
// at the carrier first, so a long run stops soon after the line is gone.
void SendCancelRun(std::uint16_t frameRest);
// The same run after the carrier went in the middle of a transfer: a
// serial server that reports the carrier lost still carries bytes, so the
// far side can still be told. It goes out byte by byte while the far side
// is clear to send, and not at all when it is not (a line that hung up).
void SendCancelRunWithoutCarrier(std::uint16_t frameRest);
// A run whose length the protocol fixes (the abort key's), cut to the
// longest run on a slow line.
void SendFixedCancelRun(std::uint16_t count);

}  // namespace vorbex::protocol
