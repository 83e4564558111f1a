/*
 * Loops over write until the text is gone, the descriptor fails or the writer gives up for good,
 * waiting with poll when the descriptor would block.
 */
#include "platform/host/ConsoleWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Process.h"

namespace vorbex::platform::host {

bool ConsoleWriter::WritableNow() const {
  pollfd entry{fd_, POLLOUT, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLOUT) != 0;
}

bool ConsoleWriter::WaitWritable() const {
  pollfd entry{fd_, POLLOUT, 0};
  // Only EINTR ends the wait as false; after another poll failure the write is tried again and its
  // error decides.
  return ::poll(&entry, 1, -1) >= 0 || errno != EINTR;
}

bool ConsoleWriter::Write(std::string_view text) {
  while (!text.empty() && !gaveUp_) {
    if (SignalArrived() && !WritableNow()) {
      gaveUp_ = true;
      break;
    }
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written >= 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EINTR || errno == EPIPE) {
      gaveUp_ = true;
    } else if (errno == EAGAIN) {
      if (!WaitWritable()) gaveUp_ = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace vorbex::platform::host
