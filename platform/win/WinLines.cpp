#include "platform/win/WinLines.h"

#include <cstdlib>

#include "platform/Process.h"
#include "platform/line/AbsentLine.h"
#include "platform/line/HostLineProvider.h"
#include "platform/win/ComPortLine.h"
#include "platform/win/ConsoleOutput.h"
#include "platform/win/Win32CommPort.h"

namespace vorbex::platform::win {

namespace {

void ReportToStandardError(int comNumber, const std::string& device, const std::string& text) {
  ConsoleOutput(STD_ERROR_HANDLE)
      .Write("COM" + std::to_string(comNumber) + " (" + device + "): " + text + "\n");
}

}  // namespace

std::string WindowsDeviceName(int comNumber) {
  const std::string variable = "VORBEX_COM" + std::to_string(comNumber);
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return value;
  return "\\\\.\\COM" + std::to_string(comNumber);
}

std::string DevicePath(const std::string& device) {
  if (device.starts_with("\\\\") || device.find_first_of("/\\:") != std::string::npos)
    return device;
  return "\\\\.\\" + device;
}

// The BIOS found a port that the system has a device for; a server's port
// is always there.
bool WinLines::Present(int comNumber) {
  const line::PortSetting setting = line::ParsePortSetting(WindowsDeviceName(comNumber));
  if (setting.kind != line::DeviceKind::Path) return true;
  std::string name = DevicePath(setting.device);
  if (name.starts_with("\\\\.\\")) name = name.substr(4);
  wchar_t target[512];
  const std::wstring wide(name.begin(), name.end());
  return ::QueryDosDeviceW(wide.c_str(), target, 512) != 0;
}

bool WinLines::SettingAccepted(int comNumber) {
  const line::PortSetting setting = line::ParsePortSetting(WindowsDeviceName(comNumber));
  if (setting.problem.empty()) return true;
  Say(comNumber, setting.device, setting.problem);
  return false;
}

std::unique_ptr<line::LineBackend> WinLines::Open(int comNumber) {
  const line::PortSetting setting = line::ParsePortSetting(WindowsDeviceName(comNumber));
  if (!setting.problem.empty()) {
    Say(comNumber, setting.device, setting.problem);
    return std::make_unique<line::AbsentLine>();
  }
  if (setting.kind != line::DeviceKind::Path) {
    Say(comNumber, setting.device, "serial servers are not available in the Windows build");
    return std::make_unique<line::AbsentLine>();
  }
  std::string failure;
  if (auto port = Win32CommPort::Open(DevicePath(setting.device), failure))
    return std::make_unique<ComPortLine>(std::move(port), setting.clocal);
  Say(comNumber, setting.device, failure);
  return std::make_unique<line::AbsentLine>();
}

void WinLines::Say(int comNumber, const std::string& device, const std::string& text) {
  if (said_.insert(std::to_string(comNumber) + text).second)
    ReportToStandardError(comNumber, device, text);
}

}  // namespace vorbex::platform::win

namespace vorbex::platform::line {

std::unique_ptr<LineProvider> MakeHostLines() { return std::make_unique<win::WinLines>(); }

}  // namespace vorbex::platform::line
