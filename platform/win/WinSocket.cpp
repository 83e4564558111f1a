// The serial servers' socket calls on Winsock (line/HostSocket.h).
//
// A socket's wait object is a Winsock event that WSAEventSelect signals for
// the readiness the line watches: FD_READ and FD_CLOSE for input, FD_WRITE
// and FD_CLOSE for output. Winsock signals each of these once, and again
// only after the call that answers it (recv after FD_READ, a send that
// would block before FD_WRITE; FD_CLOSE never again), and the event stays
// set until it is reset. The wait wants readiness as poll(2) has it
// instead: after every recv and send, and when the watched readiness
// changes, the event is reset and then set again at once if the socket is
// ready for what is watched (a poll that does not wait), so that a wait
// neither wakes for what was answered nor sleeps through what still
// waits, a close included.
//
// Winsock's errors (WSAE...) come back as the errno values that name the
// same failure, with glibc's texts, so that a line says the same on both
// hosts. Windows has no SIGPIPE: a send to a reset connection just fails.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "platform/line/HostSocket.h"

namespace vorbex::platform::line {

namespace {

struct Watch {
  WSAEVENT event = WSA_INVALID_EVENT;
  Readiness wanted = Readiness::None;
};

std::map<SocketHandle, Watch>& Watches() {
  static std::map<SocketHandle, Watch> watches;
  return watches;
}

SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

int ErrnoFromWinsock(int error) {
  switch (error) {
    case 0: return 0;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINPROGRESS:
    case WSAEALREADY: return EINPROGRESS;
    case WSAEINTR: return EINTR;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAESHUTDOWN: return EPIPE;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAENETDOWN: return ENETDOWN;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAENOTCONN: return ENOTCONN;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    default: return EIO;
  }
}

// -1 with errno set from the last Winsock error.
int FailedCall() {
  errno = ErrnoFromWinsock(::WSAGetLastError());
  return -1;
}

Watch* WatchOf(SocketHandle socket) {
  const auto found = Watches().find(socket);
  return found == Watches().end() ? nullptr : &found->second;
}

long NetworkEventsFor(Readiness wanted) {
  long events = 0;
  if (Includes(wanted, Readiness::Input)) events |= FD_READ | FD_CLOSE;
  if (Includes(wanted, Readiness::Output)) events |= FD_WRITE | FD_CLOSE;
  return events;
}

}  // namespace

bool StartSockets(std::string& failure) {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started == 0) return true;
  failure = "Winsock did not start (error " + std::to_string(started) + ")";
  return false;
}

addrinfo* ResolveStream(const std::string& host, const std::string& port, std::string& failure) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    failure = ::gai_strerrorA(status);
    return nullptr;
  }
  return found;
}

const addrinfo* NextAddress(const addrinfo& entry) { return entry.ai_next; }

void FreeAddresses(addrinfo* addresses) { ::freeaddrinfo(addresses); }

SocketHandle OpenSocket(const addrinfo& entry) {
  const SOCKET socket = ::WSASocketW(entry.ai_family, entry.ai_socktype, entry.ai_protocol, nullptr,
                                     0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    FailedCall();
    return kNoSocket;
  }
  u_long nonBlocking = 1;
  const WSAEVENT event = ::WSACreateEvent();
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0 || event == WSA_INVALID_EVENT) {
    FailedCall();
    if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
    ::closesocket(socket);
    return kNoSocket;
  }
  const auto handle = static_cast<SocketHandle>(socket);
  Watches()[handle] = Watch{event, Readiness::None};
  return handle;
}

int StartConnect(SocketHandle socket, const addrinfo& entry) {
  if (::connect(Native(socket), entry.ai_addr, static_cast<int>(entry.ai_addrlen)) == 0) return 0;
  const int error = ::WSAGetLastError();
  // A non-blocking connect that goes on says "would block" on Winsock.
  return error == WSAEWOULDBLOCK ? EINPROGRESS : ErrnoFromWinsock(error);
}

int ConnectResult(SocketHandle socket) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0) {
    FailedCall();
    return errno;
  }
  return ErrnoFromWinsock(error);
}

void SendWithoutDelay(SocketHandle socket) {
  const BOOL one = TRUE;
  ::setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
               sizeof one);
}

// One WSAPoll entry per look. Wine's select puts a socket that is in two
// of its sets into its server's poll twice, and the server's poll then
// fails an assertion and ends (seen with the read and exception sets under
// load), taking every process of the prefix with it. Windows before 10
// version 2004 does not report a failed connect to WSAPoll: there such a
// connect waits out its time and counts as timed out.
SocketEvents PollSocket(SocketHandle socket, Readiness wanted, int timeoutMs) {
  if (wanted == Readiness::None) return {};
  WSAPOLLFD entry{};
  entry.fd = Native(socket);
  entry.events = static_cast<SHORT>((Includes(wanted, Readiness::Input) ? POLLRDNORM : 0) |
                                    (Includes(wanted, Readiness::Output) ? POLLWRNORM : 0));
  SocketEvents found;
  found.result = ::WSAPoll(&entry, 1, timeoutMs);
  if (found.result == SOCKET_ERROR) {
    found.result = FailedCall();
    return found;
  }
  if (found.result == 0) return found;
  found.input = (entry.revents & POLLRDNORM) != 0;
  found.output = (entry.revents & POLLWRNORM) != 0;
  found.broken = (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  return found;
}

namespace {

// The event set exactly while the socket is ready for what is watched.
void Rearm(SocketHandle socket, const Watch& watch) {
  ::WSAResetEvent(watch.event);
  const SocketEvents now = PollSocket(socket, watch.wanted, 0);
  if (now.result > 0) ::WSASetEvent(watch.event);
}

// Rearms after the call, keeping its errno.
template <typename Call>
ssize_t Rearmed(SocketHandle socket, Call call) {
  const int result = call();
  const int error = result == SOCKET_ERROR ? ErrnoFromWinsock(::WSAGetLastError()) : 0;
  if (const Watch* watch = WatchOf(socket); watch != nullptr && watch->wanted != Readiness::None)
    Rearm(socket, *watch);
  if (result != SOCKET_ERROR) return result;
  errno = error;
  return -1;
}

}  // namespace

ssize_t SendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t count) {
  return Rearmed(socket, [&] {
    return ::send(Native(socket), reinterpret_cast<const char*>(bytes),
                  static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  });
}

ssize_t ReceiveSome(SocketHandle socket, std::uint8_t* into, std::size_t count) {
  return Rearmed(socket, [&] {
    return ::recv(Native(socket), reinterpret_cast<char*>(into),
                  static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  });
}

bool ShutdownSending(SocketHandle socket) { return ::shutdown(Native(socket), SD_SEND) == 0; }

void CloseSocket(SocketHandle socket) {
  ::closesocket(Native(socket));
  if (const Watch* watch = WatchOf(socket); watch != nullptr) {
    ::WSACloseEvent(watch->event);
    Watches().erase(socket);
  }
}

HostHandle WatchSocket(SocketHandle socket, Readiness wanted) {
  Watch* watch = WatchOf(socket);
  if (watch == nullptr) return 0;
  watch->wanted = wanted;
  ::WSAEventSelect(Native(socket), watch->event, NetworkEventsFor(wanted));
  Rearm(socket, *watch);
  return reinterpret_cast<HostHandle>(watch->event);
}

bool OnlyNotNow(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The C runtime of Windows has texts for the classic errno values only.
std::string SocketErrorText(int error) {
  switch (error) {
    case ECONNREFUSED: return "Connection refused";
    case ECONNRESET: return "Connection reset by peer";
    case ECONNABORTED: return "Software caused connection abort";
    case ETIMEDOUT: return "Connection timed out";
    case EHOSTUNREACH: return "No route to host";
    case ENETUNREACH: return "Network is unreachable";
    case ENETDOWN: return "Network is down";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case ENOTCONN: return "Transport endpoint is not connected";
    case ENOBUFS: return "No buffer space available";
    case EWOULDBLOCK: return "Resource temporarily unavailable";
    case EINPROGRESS: return "Operation now in progress";
    case EPIPE: return "Broken pipe";
    default: return std::strerror(error);
  }
}

}  // namespace vorbex::platform::line
