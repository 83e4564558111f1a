// The sending engine of the DOS program, step by step: one block of up to
// 2048 bytes at a time, the next block read from the file while the
// receiver's verdict is awaited, a refused block sent again unchanged.
//
// While a block's data go out it acts only on NAK pairs (send the block
// again) and CAN pairs; in the verdict wait on SYN (accepted), SUB (send
// again) and CAN pairs, with 20 ms for the second byte of a pair. It gives
// up after 1001 misses in one verdict wait or when a block was refused
// seven times over. An empty file is sent as no block: the end run follows
// the handshake at once.
//
// For tests it can stall in the first block's data, as a PC held by its
// modem's clear-to-send, and it can add noise to its end run.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/dospeer/EventLog.h"
#include "tools/dospeer/Options.h"
#include "tools/dospeer/SerialLine.h"

namespace vorbex::dospeer {

struct SendSettings {
  std::optional<std::uint32_t> stallAfterBytes;
  std::uint32_t stallMs = 0;
  EndNoise endNoise = EndNoise::kNone;
};

struct SendOutcome {
  bool finished = false;
  bool failed = false;
  bool endRunSent = false;  // the last block was accepted and the end run went out
};

// Sends the file open for reading at `fileFd`, `fileSize` bytes long.
SendOutcome SendFile(SerialLine& line, int fileFd, std::uint64_t fileSize,
                     const SendSettings& settings, EventLog& log);

}  // namespace vorbex::dospeer
