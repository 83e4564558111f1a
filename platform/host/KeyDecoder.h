// Turns the bytes of standard input into PC keys.
//
// From a terminal: a lone ESC (no further byte within kEscapeTimeoutMicros)
// is the Esc key, 27; the escape sequences of cursor, editing and function
// keys (CSI ... final byte, SS3 letter) are keys without a character code,
// read as 0 and then the PC scan code; sequences that name no such key and
// Alt combinations (ESC and a character) are dropped, so they never look
// like Esc. DEL (0x7F), which terminals send for the backspace key, is
// backspace, 8. Ctrl-C (3), which the raw terminal no longer turns into a
// signal, is the Esc key too: users of terminal programs stop a transfer
// with it. Every other byte is a key of that code (Ctrl-X 24).
//
// From a pipe or file: every byte is a key of that code, unchanged, so a
// calling program can write ESC or Ctrl-X to cancel.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vorbex::platform::host {

inline constexpr std::uint64_t kEscapeTimeoutMicros = 30'000;

class KeyDecoder {
 public:
  enum class Source { Terminal, Stream };
  explicit KeyDecoder(Source source) : source_(source) {}

  void Feed(std::uint8_t byte, std::uint64_t nowMicros);
  // Settles a sequence left incomplete for longer than the timeout.
  void Expire(std::uint64_t nowMicros);
  // No more bytes will come: settles what is pending now.
  void EndOfInput();
  // When Expire has something to settle.
  std::optional<std::uint64_t> Deadline() const;

  bool HasKey() const { return !keys_.empty(); }
  // Keys decoded and not yet taken.
  std::size_t KeyCount() const { return keys_.size(); }
  std::uint8_t TakeKey();  // 0 when none waits

 private:
  void Settle();
  void FinishControlSequence(char final);
  void FinishSs3(char final);
  void PushScanCode(std::uint8_t scanCode);

  Source source_;
  std::deque<std::uint8_t> keys_;
  std::string pending_;  // an escape sequence being read, ESC first
  std::uint64_t lastByteMicros_ = 0;
};

}  // namespace vorbex::platform::host
