#include "platform/line/TcpConnect.h"

#include <array>
#include <cerrno>
#include <chrono>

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

// Connects `socket` to one address within the wait; errno-style result.
int ConnectOne(SocketHandle socket, const addrinfo& entry) {
  const int started = StartConnect(socket, entry);
  if (started != EINPROGRESS) return started;
  SocketEvents ready;
  do {
    ready = PollSocket(socket, Readiness::Output, kConnectWaitMs);
  } while (ready.result < 0 && errno == EINTR);
  if (ready.result == 0) return ETIMEDOUT;
  return ConnectResult(socket);
}

}  // namespace

SocketHandle ConnectToFirstThatAnswers(const addrinfo* addresses, std::string& failure) {
  int lastError = EADDRNOTAVAIL;
  for (const addrinfo* entry = addresses; entry != nullptr; entry = NextAddress(*entry)) {
    const SocketHandle socket = OpenSocket(*entry);
    if (socket == kNoSocket) {
      lastError = errno;
      continue;
    }
    lastError = ConnectOne(socket, *entry);
    if (lastError == 0) return socket;
    CloseSocket(socket);
  }
  failure = SocketErrorText(lastError);
  return kNoSocket;
}

SocketHandle ConnectTcp(const std::string& hostAndPort, std::string& failure) {
  const auto colon = hostAndPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || !IsPortNumber(hostAndPort.substr(colon + 1))) {
    failure = "not HOST:PORT";
    return kNoSocket;
  }
  std::string host = hostAndPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = hostAndPort.substr(colon + 1);

  if (!StartSockets(failure)) return kNoSocket;
  addrinfo* found = ResolveStream(host, port, failure);
  if (found == nullptr) return kNoSocket;
  const SocketHandle connected = ConnectToFirstThatAnswers(found, failure);
  FreeAddresses(found);
  if (connected == kNoSocket) return kNoSocket;
  SendWithoutDelay(connected);
  return connected;
}

void CloseGracefully(SocketHandle socket) {
  if (ShutdownSending(socket)) {
    // Read (and drop) what the far end still sends until it closes too, so
    // that our close finds no unread input and ends with a FIN, not a reset.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerLimitMs);
    std::array<std::uint8_t, 512> sink{};
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (PollSocket(socket, Readiness::Input, static_cast<int>(left.count())).result <= 0) break;
      const ssize_t got = ReceiveSome(socket, sink.data(), sink.size());
      if (got == 0 || (got < 0 && !OnlyNotNow(errno))) break;
    }
  }
  CloseSocket(socket);
}

}  // namespace vorbex::platform::line
