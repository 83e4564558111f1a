#include "platform/host/KeyDecoder.h"

#include <cstdlib>

namespace vorbex::platform::host {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBackspace = 8;
constexpr std::size_t kLongestSequence = 16;

// PC scan codes.
constexpr std::uint8_t kF1 = 59;  // F1-F10 are 59-68
constexpr std::uint8_t kF6 = 64;
constexpr std::uint8_t kF11 = 133;
constexpr std::uint8_t kF12 = 134;
constexpr std::uint8_t kHome = 71;
constexpr std::uint8_t kUp = 72;
constexpr std::uint8_t kPageUp = 73;
constexpr std::uint8_t kLeft = 75;
constexpr std::uint8_t kCentre = 76;
constexpr std::uint8_t kRight = 77;
constexpr std::uint8_t kEnd = 79;
constexpr std::uint8_t kDown = 80;
constexpr std::uint8_t kPageDown = 81;
constexpr std::uint8_t kInsert = 82;
constexpr std::uint8_t kDelete = 83;
constexpr std::uint8_t kBackTab = 15;

// The scan code of a cursor key named by its final letter, 0 if none.
std::uint8_t CursorKey(char final) {
  switch (final) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'E': return kCentre;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'Z': return kBackTab;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return static_cast<std::uint8_t>(kF1 + (final - 'P'));
    default: return 0;
  }
}

// The scan code of a "CSI n ~" key, 0 if none.
std::uint8_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4:
    case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 23: return kF11;
    case 24: return kF12;
    default: break;
  }
  if (n >= 11 && n <= 15) return static_cast<std::uint8_t>(kF1 + (n - 11));
  if (n >= 17 && n <= 21) return static_cast<std::uint8_t>(kF6 + (n - 17));
  return 0;
}

}  // namespace

void KeyDecoder::Feed(std::uint8_t byte, std::uint64_t nowMicros) {
  if (source_ == Source::Stream) {
    keys_.push_back(byte);
    return;
  }
  lastByteMicros_ = nowMicros;
  if (byte == kCtrlC) {
    // Ctrl-C cancels as Esc does, also in the middle of a sequence.
    pending_.clear();
    keys_.push_back(kEsc);
    return;
  }
  if (pending_.empty()) {
    if (byte == kEsc) {
      pending_.push_back(static_cast<char>(byte));
    } else {
      keys_.push_back(byte == kDel ? kBackspace : byte);
    }
    return;
  }
  const char c = static_cast<char>(byte);
  if (pending_.size() == 1) {
    if (c == '[' || c == 'O') {
      pending_.push_back(c);
    } else if (byte == kEsc) {
      keys_.push_back(kEsc);  // the first of two Esc presses; the second waits
    } else {
      pending_.clear();  // Alt and a key: no character code of its own
    }
    return;
  }
  if (pending_[1] == 'O') {
    FinishSs3(c);
    return;
  }
  // Control sequence: parameters and intermediates 0x20-0x3F, then a final
  // byte 0x40-0x7E. The console's "ESC [ [ letter" function keys carry a
  // second '['.
  if (pending_.size() == 2 && c == '[') {
    pending_.push_back(c);
  } else if (byte >= 0x40 && byte <= 0x7E) {
    FinishControlSequence(c);
  } else if (byte >= 0x20 && byte <= 0x3F && pending_.size() < kLongestSequence) {
    pending_.push_back(c);
  } else {
    pending_.clear();
    if (byte == kEsc) pending_.push_back(c);
  }
}

void KeyDecoder::FinishControlSequence(char final) {
  const std::string parameters = pending_.substr(2);
  pending_.clear();
  if (!parameters.empty() && parameters[0] == '[') {
    if (final >= 'A' && final <= 'E') PushScanCode(static_cast<std::uint8_t>(kF1 + (final - 'A')));
    return;
  }
  if (final == '~') {
    PushScanCode(TildeKey(std::atoi(parameters.c_str())));
  } else {
    PushScanCode(CursorKey(final));
  }
}

void KeyDecoder::FinishSs3(char final) {
  pending_.clear();
  PushScanCode(CursorKey(final));
}

void KeyDecoder::PushScanCode(std::uint8_t scanCode) {
  if (scanCode == 0) return;  // a sequence that names no PC key
  keys_.push_back(0);
  keys_.push_back(scanCode);
}

void KeyDecoder::Settle() {
  if (pending_.size() == 1) keys_.push_back(kEsc);
  pending_.clear();
}

void KeyDecoder::Expire(std::uint64_t nowMicros) {
  if (!pending_.empty() && nowMicros - lastByteMicros_ >= kEscapeTimeoutMicros) Settle();
}

void KeyDecoder::EndOfInput() { Settle(); }

std::optional<std::uint64_t> KeyDecoder::Deadline() const {
  if (pending_.empty()) return std::nullopt;
  return lastByteMicros_ + kEscapeTimeoutMicros;
}

std::uint8_t KeyDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  const std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace vorbex::platform::host
