// Small pieces shared by the handshake and the two engines.
//
// The abort key: the engines look at the keyboard only between the steps
// of a block, never while data bytes move. A key without a character code
// (an arrow or function key) reads as 0 followed by its scan code; the scan
// code is consumed with it, so such a key never aborts anything.
#pragma once

#include <cstdint>

namespace vorbex::protocol {

// If a key is waiting, reads it into State().lastKey and tells whether it
// is ESC or Ctrl-X. Without a key, returns false and touches nothing.
bool AbortKeyPressed();

// How long a listener waits for the second byte of a pair: 20 ms, or two
// character times and a little more where one character takes longer
// than that (below about 600 bit/s), so that pairs are still recognised.
std::uint16_t TwinWaitMs();

// Reads up to `count` bytes of the transfer file into `buffer` (2048 at
// most) and returns the number of bytes read, fewer only where the file ends.
std::uint16_t ReadNextBlock(std::uint8_t* buffer, std::uint16_t count);

}  // namespace vorbex::protocol
