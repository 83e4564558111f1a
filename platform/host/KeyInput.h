// Keys read from a descriptor (standard input) without blocking.
//
// Bytes are taken only when poll() says they are there, so the descriptor
// is never switched to non-blocking mode (it may be shared with the shell).
// End of input, a hang-up or a descriptor that is not open means no key
// ever again; the descriptor is then no longer offered for polling.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/host/KeyDecoder.h"

namespace vorbex::platform::host {

class KeyInput {
 public:
  // fd < 0: no keys at all.
  KeyInput(int fd, KeyDecoder::Source source);

  // The descriptor to poll while keys can still come, else -1.
  int PollDescriptor() const { return ended_ ? -1 : fd_; }
  // Reads what is there now and settles a timed-out escape sequence.
  void Pump(std::uint64_t nowMicros);
  bool KeyWaiting(std::uint64_t nowMicros);
  std::uint8_t TakeKey(std::uint64_t nowMicros);  // 0 when none waits
  std::optional<std::uint64_t> Deadline() const { return decoder_.Deadline(); }

 private:
  void End();

  int fd_;
  bool ended_;
  KeyDecoder decoder_;
};

}  // namespace vorbex::platform::host
