// The host's serial lines behind COM1 to COM4 on Windows (PortLines has
// what every system's lines share). VORBEX_COMn names the device behind
// COMn as on Linux: a COM device (`\\.\COM12`, or just COM12),
// tcp:HOST:PORT or rfc2217:HOST:PORT, followed by the same options after
// commas (`,clocal`, `,baud=N`); unset, COMn is `\\.\COMn`. A port that
// cannot be opened gives a line without carrier, and one line on standard
// error names the port, the device and the reason (no such device, busy,
// not a serial port).
#pragma once

#include <memory>
#include <string>

#include "platform/line/PortLines.h"

namespace vorbex::platform::win {

// The value of VORBEX_COMn for COM `comNumber` (1 to 4), or its default.
std::string WindowsDeviceName(int comNumber);
// A COM device's name as CreateFile takes it: "COM12" becomes "\\.\COM12",
// a name already in the device namespace stays as it is.
std::string DevicePath(const std::string& device);

class WinLines final : public line::PortLines {
 public:
  bool Present(int comNumber) override;

 private:
  std::string DeviceName(int comNumber) const override { return WindowsDeviceName(comNumber); }
  std::unique_ptr<line::LineBackend> OpenDevice(int comNumber, const line::PortSetting& setting,
                                                std::string& failure,
                                                const line::LineNotice& say) override;
  void WriteStandardError(const std::string& line) override;
};

}  // namespace vorbex::platform::win
