#include "platform/host/KeyInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vorbex::platform::host {

KeyInput::KeyInput(int fd, KeyDecoder::Source source) : fd_(fd), ended_(fd < 0), decoder_(source) {}

void KeyInput::End() {
  ended_ = true;
  decoder_.EndOfInput();
}

void KeyInput::Pump(std::uint64_t nowMicros) {
  while (!ended_ && !Full()) {
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((entry.revents & POLLNVAL) != 0) {
      End();
      break;
    }
    // No more bytes than there is room for keys: a byte adds one key at most
    // (an escape sequence's two keys count against its several bytes).
    std::uint8_t buffer[kKeyCapacity];
    const std::size_t room = kKeyCapacity - decoder_.KeyCount();
    const ssize_t got = ::read(fd_, buffer, room);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      End();
      break;
    }
    for (ssize_t i = 0; i < got; ++i) decoder_.Feed(buffer[i], nowMicros);
    if (static_cast<std::size_t>(got) < room) break;
  }
  decoder_.Expire(nowMicros);
}

bool KeyInput::KeyWaiting(std::uint64_t nowMicros) {
  if (!decoder_.HasKey()) Pump(nowMicros);
  return decoder_.HasKey();
}

std::uint8_t KeyInput::TakeKey(std::uint64_t nowMicros) {
  KeyWaiting(nowMicros);
  return decoder_.TakeKey();
}

}  // namespace vorbex::platform::host
