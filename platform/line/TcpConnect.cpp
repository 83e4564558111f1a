#include "platform/line/TcpConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vorbex::platform::line {

namespace {

// How long a close waits for the far end to close its side after ours.
constexpr int kLingerLimitMs = 1000;

// A TCP port: digits only, 1 to 65535. The resolver would take a service
// name, and a number past 65535 wrapped around to some other port.
bool IsPortNumber(const std::string& text) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}

// Connects `fd` to one address within the wait; errno-style result.
int ConnectOne(int fd, const addrinfo& entry) {
  if (::connect(fd, entry.ai_addr, entry.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd ready{fd, POLLOUT, 0};
  int polled = 0;
  do {
    polled = ::poll(&ready, 1, kConnectWaitMs);
  } while (polled < 0 && errno == EINTR);
  if (polled == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

int ConnectToFirstThatAnswers(const addrinfo* addresses, std::string& failure) {
  int lastError = EADDRNOTAVAIL;
  for (const addrinfo* entry = addresses; entry != nullptr; entry = entry->ai_next) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            entry->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    lastError = ConnectOne(fd, *entry);
    if (lastError == 0) return fd;
    ::close(fd);
  }
  failure = std::strerror(lastError);
  return -1;
}

int ConnectTcp(const std::string& hostAndPort, std::string& failure) {
  const auto colon = hostAndPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || !IsPortNumber(hostAndPort.substr(colon + 1))) {
    failure = "not HOST:PORT";
    return -1;
  }
  std::string host = hostAndPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = hostAndPort.substr(colon + 1);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    failure = ::gai_strerror(status);
    return -1;
  }
  const int connected = ConnectToFirstThatAnswers(found, failure);
  ::freeaddrinfo(found);
  if (connected < 0) return -1;
  const int one = 1;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return connected;
}

void CloseGracefully(int fd) {
  if (::shutdown(fd, SHUT_WR) == 0) {
    // Read (and drop) what the far end still sends until it closes too, so
    // that our close finds no unread input and ends with a FIN, not a reset.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerLimitMs);
    std::array<char, 512> sink{};
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(fd);
}

}  // namespace vorbex::platform::line
