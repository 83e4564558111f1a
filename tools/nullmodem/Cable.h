// The virtual null-modem cable: two pseudo-terminal pairs whose slave ends
// are the cable's two plugs, with bytes forwarded between the masters both
// ways, paced, optionally delayed, damaged and stalled, and cut on request.
//
// Each slave is set raw at the baud rate before its path is printed, so a
// program that opens it sees the speed it would on a real port (any rate:
// one outside the classic table is set as an arbitrary rate). The cable
// keeps one descriptor of each slave open itself: a pty master reads EIO
// while no slave is open, so holding one means a program may open, close
// and reopen its end at any time, and what it wrote before closing is still
// carried. The price is that the cable cannot see a program close its end;
// the far program learns of a cut only from the hang-up options, which
// close the masters (and the held slaves) so that both slaves read as hung
// up, as a dropped carrier. A cut after a byte count carries exactly that
// many bytes and waits (up to a second) for the far program to read them
// before cutting, because a hang-up discards what a slave has not read.
//
// The slave paths are printed one per line, then flushed, also when --link
// makes the links: the first two lines of output mean the cable is ready.
//
// Everything runs in one poll loop on the monotonic clock. Bytes read from a
// master are queued with the time they reach the other side (a bounded
// queue; beyond it reading stops and the sender's own buffer fills), and are
// written when the delivery model hands them over (Delivery.h); a far side
// that does not read holds them back without loss. A stall (Stalls.h)
// moves the times of every byte on its way, so the loop needs no state of
// its own for it. The loop ends on SIGTERM or SIGINT, or at the end of the
// duration, and then writes the statistics and removes the links. With
// --stats the loop also keeps a timeline of its reads and writes
// (Timeline.h), from which the benchmark takes each block's turnaround.
#pragma once

#include <string>

#include "tools/nullmodem/Options.h"

namespace vorbex::nullmodem {

// Runs the cable; returns the process exit code. `error` gets a message
// when setting up fails.
int RunCable(const Options& options, std::string& error);

}  // namespace vorbex::nullmodem
