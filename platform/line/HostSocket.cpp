/*
 * Wraps the POSIX socket calls that take a connection from name lookup to close. A connect can run
 * in steps: resolve, open a socket for one address, start connecting, poll for output while that
 * is in progress, then ask for the result. Most failures leave their reason in errno, so it has to
 * be read before another call overwrites it.
 */
#include "platform/line/HostSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorbex::platform::line {

bool StartSockets(std::string& /*failure*/) { return true; }

addrinfo* ResolveStream(const std::string& host, const std::string& port, std::string& failure) {
  // The family stays zero (AF_UNSPEC), so the list can hold both IPv4 and IPv6 addresses.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // A port given as a service name fails here instead of being looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    failure = ::gai_strerror(status);
    return nullptr;
  }
  return found;
}

const addrinfo* NextAddress(const addrinfo& entry) { return entry.ai_next; }

void FreeAddresses(addrinfo* addresses) { ::freeaddrinfo(addresses); }

SocketHandle OpenSocket(const addrinfo& entry) {
  // Setting both flags at creation leaves no moment in which another thread's fork and exec could
  // inherit the descriptor.
  return ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  entry.ai_protocol);
}

int StartConnect(SocketHandle socket, const addrinfo& entry) {
  if (::connect(static_cast<int>(socket), entry.ai_addr, entry.ai_addrlen) == 0) return 0;
  return errno;
}

int ConnectResult(SocketHandle socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a second call would report 0 for the same failed connect.
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return errno;
  return error;
}

void SendWithoutDelay(SocketHandle socket) {
  const int one = 1;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SocketEvents PollSocket(SocketHandle socket, Readiness wanted, int timeoutMs) {
  const short events = static_cast<short>((Includes(wanted, Readiness::Input) ? POLLIN : 0) |
                                          (Includes(wanted, Readiness::Output) ? POLLOUT : 0));
  pollfd entry{static_cast<int>(socket), events, 0};
  SocketEvents found;
  found.result = ::poll(&entry, 1, timeoutMs);
  if (found.result <= 0) return found;
  found.input = (entry.revents & POLLIN) != 0;
  found.output = (entry.revents & POLLOUT) != 0;
  // poll reports these two even when they were not requested, so a wait for nothing still ends on
  // a hang-up.
  found.broken = (entry.revents & (POLLHUP | POLLERR)) != 0;
  return found;
}

ssize_t SendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t count) {
  // Without MSG_NOSIGNAL, sending after the peer has closed would raise SIGPIPE, which by default
  // ends the process; with it the call fails with EPIPE.
  return ::send(static_cast<int>(socket), bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t ReceiveSome(SocketHandle socket, std::uint8_t* into, std::size_t count) {
  return ::read(static_cast<int>(socket), into, count);
}

bool ShutdownSending(SocketHandle socket) {
  return ::shutdown(static_cast<int>(socket), SHUT_WR) == 0;
}

void CloseSocket(SocketHandle socket) { ::close(static_cast<int>(socket)); }

HostHandle WatchSocket(SocketHandle socket, Readiness /*wanted*/) { return socket; }

bool OnlyNotNow(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

std::string SocketErrorText(int error) { return std::strerror(error); }

}  // namespace vorbex::platform::line
