// Connecting to a serial server ("HOST:PORT", IPv6 hosts in brackets; the
// port a number from 1 to 65535, else the failure is "not HOST:PORT").
//
// Every address the name resolves to is tried in turn, each for up to
// kConnectWaitMs, until one connects: a name with an IPv6 and an IPv4
// address still reaches a server that listens on only one of them. The
// socket comes back non-blocking, with Nagle's delay off (the backends form
// their own segments).
#pragma once

#include <string>

#include "platform/line/HostSocket.h"

struct addrinfo;

namespace vorbex::platform::line {

inline constexpr int kConnectWaitMs = 3000;

// The connected socket, or kNoSocket with `failure` saying why (for a person).
SocketHandle ConnectTcp(const std::string& hostAndPort, std::string& failure);

// Tries the addresses in list order and returns the first socket that
// connects, or kNoSocket with `failure` naming the last address's error.
SocketHandle ConnectToFirstThatAnswers(const addrinfo* addresses, std::string& failure);

// Shuts the sending side, lets the far end take what was sent (bounded),
// then closes: a close with unread input would send a reset, and a reset
// can make the server throw away bytes it still holds for its port.
void CloseGracefully(SocketHandle socket);

}  // namespace vorbex::platform::line
