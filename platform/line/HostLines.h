// The host's serial lines behind COM1 to COM4. VORBEX_COMn names the device
// behind COMn: the path of a character device (a serial tty or a
// pseudo-terminal slave) or tcp:HOST:PORT; unset, COMn is /dev/ttyS(n-1).
// A device that cannot be opened gives a line without carrier.
#pragma once

#include <memory>
#include <string>

#include "platform/hw/Machine.h"

namespace vorbex::platform::line {

// The device name for COM `comNumber` (1 to 4).
std::string HostDeviceName(int comNumber);

// Opens a device name as above; never null.
std::unique_ptr<LineBackend> OpenHostLine(const std::string& device);

class HostLines final : public hw::LineProvider {
 public:
  bool Present(int comNumber) override;
  std::unique_ptr<LineBackend> Open(int comNumber) override;
};

}  // namespace vorbex::platform::line
