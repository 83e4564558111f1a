// What VORBEX_COMn says about a port: the device, then options after
// commas ("/dev/ttyUSB0,clocal", "tcp:server:4001,clocal,baud=115200").
//
// The device is a path (a tty or a pseudo-terminal), tcp:HOST:PORT (a raw
// byte stream to a serial server) or rfc2217:HOST:PORT (the server's port
// through RFC 2217); pyserial's socket://HOST:PORT and rfc2217://HOST:PORT
// mean the same two. Other ways of writing a server (tcp://, telnet://, a
// bare HOST:PORT) are a problem whose text names the two forms.
//
// `clocal` (the word stty users know): the line has no carrier or
// handshake wires, so DCD and CTS count as present while the device is
// open or the connection is up. `baud=N`, for a server only: the speed of
// its port in bits per second, at which the line is paced. A raw TCP
// stream cannot tell it; an RFC 2217 server reports one, but some report 0
// or a speed that is not the port's, and N then wins. Anything else, a
// malformed speed, or a speed given to a tty (which has its own) is a
// problem, which the caller refuses before the port is used.
#pragma once

#include <cstdint>
#include <string>

namespace vorbex::platform::line {

enum class DeviceKind : std::uint8_t { Path, Tcp, Rfc2217 };

struct PortSetting {
  static constexpr std::uint32_t kLeastBaud = 50;
  static constexpr std::uint32_t kMostBaud = 4'000'000;

  std::string device;  // as written, without the options
  DeviceKind kind = DeviceKind::Path;
  std::string address;  // a server's HOST:PORT, after its prefix; empty for a path
  bool clocal = false;
  std::uint32_t baud = 0;  // 0 when not given
  std::string problem;     // why the first bad part is refused, for a person; empty if none
};

PortSetting ParsePortSetting(const std::string& value);

}  // namespace vorbex::platform::line
