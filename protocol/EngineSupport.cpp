/*
 * Polls the keyboard, times byte pairs and reads file blocks without state of its own; the last
 * key and the open file live in TransferState.
 */
#include "protocol/EngineSupport.h"

#include <algorithm>

#include "platform/Files.h"
#include "platform/Keyboard.h"
#include "protocol/WireFormat.h"
#include "record/TransferState.h"
#include "serial/Port.h"

namespace vorbex::protocol {

bool AbortKeyPressed() {
  if (!platform::KeyAvailable()) return false;
  std::uint8_t key = platform::ReadKeyCode();
  if (key == 0 && platform::KeyAvailable()) {
    platform::ReadKeyCode();  // the scan code of a key without a character
  }
  // Stored whether or not it aborts; a key without a character leaves 0 here, not its scan code.
  State().lastKey = key;
  return key == CAN || key == ESC;
}

std::uint16_t TwinWaitMs() {
  constexpr std::uint32_t kLeastMs = 20;
  constexpr std::uint32_t kSlackMs = 5;
  // At 33333 microseconds a character this gives 66 + 5 = 71 ms; at 1041 it gives 2 + 5 = 7, so
  // the 20 ms floor applies.
  const std::uint32_t twoCharactersMs = 2 * serial::CharacterMicros() / 1000 + kSlackMs;
  return static_cast<std::uint16_t>(std::max(kLeastMs, twoCharactersMs));
}

std::uint16_t ReadNextBlock(std::uint8_t* buffer, std::uint16_t count) {
  return static_cast<std::uint16_t>(platform::ReadChecked(
      State().transferFile, buffer, std::min<std::uint16_t>(count, kBlockSize)));
}

}  // namespace vorbex::protocol
