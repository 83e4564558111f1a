// The host's socket calls as the serial servers' lines make them (tcp:,
// rfc2217:): connecting, waiting for readiness, sending, receiving,
// closing, and the object a machine's wait watches for a socket. Errors
// come back as errno values on every host, and their texts as strerror's,
// so that the lines and what they say are the same everywhere.
//
// One source per host system: HostSocket.cpp makes the POSIX calls (a
// socket is a descriptor, and it is its own wait object);
// win/WinSocket.cpp makes Winsock's (a socket's wait object is the event
// that WSAEventSelect signals for it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Environment.h"

struct addrinfo;

namespace vorbex::platform::line {

// A socket of the host: a descriptor on Linux, a SOCKET on Windows.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Readies the host's sockets before the first name is resolved (Winsock
// has to be started); false with `failure` saying why.
bool StartSockets(std::string& failure);
// The stream addresses of `host` at the numeric `port`, for
// ConnectToFirstThatAnswers; null with `failure` saying why (the resolver's
// text). FreeAddresses gives the list back.
addrinfo* ResolveStream(const std::string& host, const std::string& port, std::string& failure);
const addrinfo* NextAddress(const addrinfo& entry);
void FreeAddresses(addrinfo* addresses);
// A non-blocking stream socket for `entry`'s family; kNoSocket with errno set.
SocketHandle OpenSocket(const addrinfo& entry);
// Starts connecting: 0 when connected, EINPROGRESS while it goes on, else
// the errno of the failure.
int StartConnect(SocketHandle socket, const addrinfo& entry);
// How a connect that went on ended: 0 connected, else its errno.
int ConnectResult(SocketHandle socket);
// Nagle's delay off: the lines form their own segments.
void SendWithoutDelay(SocketHandle socket);

// What a wait for a socket's readiness found.
struct SocketEvents {
  int result = 0;  // as poll(2): -1 failed (errno set), 0 nothing in time, else ready
  bool input = false;
  bool output = false;
  bool broken = false;  // hung up or failed: the next read or send says how
};
// Waits up to `timeoutMs` (0: looks only) for `wanted`.
SocketEvents PollSocket(SocketHandle socket, Readiness wanted, int timeoutMs);

// Sends what the socket takes at once, never waiting: the count, or -1 with errno.
ssize_t SendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t count);
// Reads what the socket has: the count, 0 at the server's close, -1 with errno.
ssize_t ReceiveSome(SocketHandle socket, std::uint8_t* into, std::size_t count);
// Shuts the sending side; false when the socket refuses.
bool ShutdownSending(SocketHandle socket);
void CloseSocket(SocketHandle socket);

// Makes the socket's wait object signal `wanted` (None: nothing) and
// returns it, for Environment::WatchDescriptor.
HostHandle WatchSocket(SocketHandle socket, Readiness wanted);

// Whether a failed call's errno only says "not now" (EAGAIN, EWOULDBLOCK, EINTR).
bool OnlyNotNow(int error);
// strerror's text for a socket call's errno.
std::string SocketErrorText(int error);

}  // namespace vorbex::platform::line
