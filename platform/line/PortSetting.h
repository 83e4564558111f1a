// What VORBEX_COMn says about a port: the device, then options after
// commas ("/dev/ttyUSB0,clocal", "tcp:server:4001,clocal,baud=115200").
//
// `clocal` (the word stty users know): the line has no carrier or
// handshake wires, so DCD and CTS count as present while the device is
// open or the connection is up. `baud=N`, for tcp: only: the speed of the
// serial server's port in bits per second, which a raw TCP stream cannot
// tell, and at which the line is paced (a tty has its own speed, an RFC
// 2217 server reports its own). Anything else, a malformed speed, or a
// speed given to another kind of device is a problem, which the caller
// refuses before the port is used.
#pragma once

#include <cstdint>
#include <string>

namespace vorbex::platform::line {

struct PortSetting {
  static constexpr std::uint32_t kLeastBaud = 50;
  static constexpr std::uint32_t kMostBaud = 4'000'000;

  std::string device;
  bool clocal = false;
  std::uint32_t baud = 0;  // 0 when not given
  std::string problem;     // why the first bad option is refused, for a person; empty if none
};

PortSetting ParsePortSetting(const std::string& value);

}  // namespace vorbex::platform::line
