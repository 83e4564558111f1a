// Keys read from a descriptor (standard input) without blocking.
//
// Bytes are taken only when poll() says they are there, so the descriptor
// is never switched to non-blocking mode (it may be shared with the shell).
// End of input, a hang-up or a descriptor that is not open means no key
// ever again; the descriptor is then no longer offered for polling.
//
// Keys are read only as far as the program takes them: kKeyCapacity wait
// decoded at most (one more when an escape sequence ends at the limit).
// While that many wait, the descriptor is neither
// read nor offered for polling, so a standard input that never ends (a file,
// `yes`) costs neither memory nor a busy wait; its bytes stay where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/host/KeyDecoder.h"

namespace vorbex::platform::host {

inline constexpr std::size_t kKeyCapacity = 32;

class KeyInput {
 public:
  // fd < 0: no keys at all.
  KeyInput(int fd, KeyDecoder::Source source);

  // The descriptor to poll while keys can still come and there is room
  // for them, else -1.
  int PollDescriptor() const { return ended_ || Full() ? -1 : fd_; }
  // Reads what is there now (as far as there is room) and settles a
  // timed-out escape sequence.
  void Pump(std::uint64_t nowMicros);
  // Settles a timed-out escape sequence without reading.
  void Expire(std::uint64_t nowMicros) { decoder_.Expire(nowMicros); }
  bool KeyWaiting(std::uint64_t nowMicros);
  std::uint8_t TakeKey(std::uint64_t nowMicros);  // 0 when none waits
  std::optional<std::uint64_t> Deadline() const { return decoder_.Deadline(); }

 private:
  void End();
  bool Full() const { return decoder_.KeyCount() >= kKeyCapacity; }

  int fd_;
  bool ended_;
  KeyDecoder decoder_;
};

}  // namespace vorbex::platform::host
