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
  while (!ended_) {
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((entry.revents & POLLNVAL) != 0) {
      End();
      break;
    }
    std::uint8_t buffer[256];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      End();
      break;
    }
    for (ssize_t i = 0; i < got; ++i) decoder_.Feed(buffer[i], nowMicros);
    if (static_cast<std::size_t>(got) < sizeof buffer) break;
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
