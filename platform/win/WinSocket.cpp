// The serial servers' socket calls on Winsock (line/HostSocket.h).
//
// A socket's wait object is a Winsock event that WSAEventSelect signals for
// the readiness the line watches: FD_READ and FD_CLOSE for input, FD_WRITE
// and FD_CLOSE for output. Winsock records such an event once and again
// only after the call that answers it (recv after FD_READ, a send that
// would block before FD_WRITE): the event is reset just before each recv
// and send, and set again by Winsock when what it signals still holds, so
// that a wait never wakes for an answered event and never sleeps through
// a waiting one. Watching anew looks at the socket once (select) and sets
// the event when it is ready already.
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

std::map<SocketHandle, WSAEVENT>& Events() {
  static std::map<SocketHandle, WSAEVENT> events;
  return events;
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

WSAEVENT EventOf(SocketHandle socket) {
  const auto found = Events().find(socket);
  return found == Events().end() ? WSA_INVALID_EVENT : found->second;
}

void ResetEvent(SocketHandle socket) {
  if (const WSAEVENT event = EventOf(socket); event != WSA_INVALID_EVENT) ::WSAResetEvent(event);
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
  Events()[handle] = event;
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

// select: a connect that failed shows in the exception set, not as writable.
SocketEvents PollSocket(SocketHandle socket, Readiness wanted, int timeoutMs) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  if (Includes(wanted, Readiness::Input)) FD_SET(Native(socket), &readable);
  if (Includes(wanted, Readiness::Output)) FD_SET(Native(socket), &writable);
  FD_SET(Native(socket), &failed);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  SocketEvents found;
  found.result = ::select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &timeout);
  if (found.result == SOCKET_ERROR) {
    found.result = FailedCall();
    return found;
  }
  found.input = FD_ISSET(Native(socket), &readable) != 0;
  found.output = FD_ISSET(Native(socket), &writable) != 0;
  found.broken = FD_ISSET(Native(socket), &failed) != 0;
  return found;
}

ssize_t SendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t count) {
  ResetEvent(socket);
  const int sent = ::send(Native(socket), reinterpret_cast<const char*>(bytes),
                          static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  return sent == SOCKET_ERROR ? FailedCall() : sent;
}

ssize_t ReceiveSome(SocketHandle socket, std::uint8_t* into, std::size_t count) {
  ResetEvent(socket);
  const int got = ::recv(Native(socket), reinterpret_cast<char*>(into),
                         static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  return got == SOCKET_ERROR ? FailedCall() : got;
}

bool ShutdownSending(SocketHandle socket) { return ::shutdown(Native(socket), SD_SEND) == 0; }

void CloseSocket(SocketHandle socket) {
  ::closesocket(Native(socket));
  if (const WSAEVENT event = EventOf(socket); event != WSA_INVALID_EVENT) {
    ::WSACloseEvent(event);
    Events().erase(socket);
  }
}

HostHandle WatchSocket(SocketHandle socket, Readiness wanted) {
  const WSAEVENT event = EventOf(socket);
  if (event == WSA_INVALID_EVENT) return 0;
  ::WSAEventSelect(Native(socket), event, NetworkEventsFor(wanted));
  ::WSAResetEvent(event);
  if (wanted != Readiness::None) {
    const SocketEvents now = PollSocket(socket, wanted, 0);
    if (now.result > 0) ::WSASetEvent(event);
  }
  return reinterpret_cast<HostHandle>(event);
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
