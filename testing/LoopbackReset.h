// For the socket lines' tests (Linux): a serial server's last words before a
// reset, on a loopback connection whose two ends are both in the test
// process. The server's end sends the words and closes with a reset once
// they have reached the client's end, and the call returns once the reset
// has reached it too: the client's kernel then holds the words, still
// readable, and the client's next send fails. So it goes with a server
// that writes a line and closes while the client's bytes lie unread (a
// busy port turning a second client away).
//
// The client's end is found among the process's descriptors by its address,
// and is only polled, which takes nothing from it.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace vorbex::testing {

// The descriptor of this process whose address is `peer`'s far end; -1 if none.
inline int LocalEndOf(int peer) {
  sockaddr_storage far{};
  socklen_t farLength = sizeof far;
  if (::getpeername(peer, reinterpret_cast<sockaddr*>(&far), &farLength) != 0) return -1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (fd != peer && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        localLength == farLength && std::memcmp(&local, &far, farLength) == 0)
      return fd;
  }
  return -1;
}

// Sends `words` on `peer`, waits until the client's end holds them unread,
// closes `peer` with a reset and waits until the client's end has it. False
// when the client's end is not found or a step does not happen in a few
// seconds. `peer` is closed either way.
inline bool SayThenReset(int peer, const std::string& words) {
  const int client = LocalEndOf(peer);
  const auto size = static_cast<ssize_t>(words.size());
  bool delivered = false;
  if (client >= 0 && ::send(peer, words.data(), words.size(), 0) == size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      int queued = 0;
      delivered = ::ioctl(client, FIONREAD, &queued) == 0 && queued >= size;
      if (delivered || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const linger abort{1, 0};  // a close that sends a reset
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(peer);
  if (!delivered) return false;
  // The reset shows as an error on the client's end (POLLERR is always reported).
  pollfd entry{client, 0, 0};
  return ::poll(&entry, 1, 5000) == 1 && (entry.revents & POLLERR) != 0;
}

}  // namespace vorbex::testing
