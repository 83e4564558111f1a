// The host's serial lines behind COM1 to COM4 on Windows. VORBEX_COMn names
// the device behind COMn as on Linux: a COM device (`\\.\COM12`, or just
// COM12), followed by the same options after commas (`,clocal`); unset,
// COMn is `\\.\COMn`. A port that cannot be opened gives a line without
// carrier, and one line on standard error names the port, the device and
// the reason (no such device, busy, not a serial port).
//
// tcp:HOST:PORT and rfc2217:HOST:PORT are refused with a line that says so:
// the Windows build has no socket backend yet.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/line/LineProvider.h"
#include "platform/line/PortSetting.h"

namespace vorbex::platform::win {

// The value of VORBEX_COMn for COM `comNumber` (1 to 4), or its default.
std::string WindowsDeviceName(int comNumber);
// A COM device's name as CreateFile takes it: "COM12" becomes "\\.\COM12",
// a name already in the device namespace stays as it is.
std::string DevicePath(const std::string& device);

class WinLines final : public line::LineProvider {
 public:
  bool Present(int comNumber) override;
  bool SettingAccepted(int comNumber) override;
  std::unique_ptr<line::LineBackend> Open(int comNumber) override;

 private:
  void Say(int comNumber, const std::string& device, const std::string& text);

  std::set<std::string> said_;
};

}  // namespace vorbex::platform::win
