// What VORBEX_COMn says about a port: the device, then options after
// commas ("/dev/ttyUSB0,clocal", "rfc2217:server:7000,clocal").
//
// The one option is `clocal` (the word stty users know): the line has no
// carrier or handshake wires, so DCD and CTS count as present while the
// device is open or the connection is up. Anything else after a comma is an
// unknown option, which the caller refuses before the port is used.
#pragma once

#include <string>

namespace vorbex::platform::line {

struct PortSetting {
  std::string device;
  bool clocal = false;
  std::string unknownOption;  // the first option not understood; empty if none
};

PortSetting ParsePortSetting(const std::string& value);

}  // namespace vorbex::platform::line
