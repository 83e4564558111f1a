/*
 * Turns a COM number into a Windows device and opens it. The device name comes from the
 * environment or a default, is parsed as a port setting, and passes through DevicePath on its way
 * to the system calls. MakeHostLines hands these lines out as a plain LineProvider.
 */
#include "platform/win/WinLines.h"

#include <cstdlib>

#include "platform/line/HostLineProvider.h"
#include "platform/win/ComPortLine.h"
#include "platform/win/ConsoleOutput.h"
#include "platform/win/Win32CommPort.h"

namespace vorbex::platform::win {

// A variable that is set but empty counts as unset, so COM3 then gives "\\.\COM3".
std::string WindowsDeviceName(int comNumber) {
  const std::string variable = "VORBEX_COM" + std::to_string(comNumber);
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return value;
  return "\\\\.\\COM" + std::to_string(comNumber);
}

// Any slash, backslash or colon marks a full name and is left alone; only a bare "COM12" gets the
// prefix.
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
  // QueryDosDeviceW wants the name without the device prefix: "\\.\COM12" is looked up as "COM12".
  if (name.starts_with("\\\\.\\")) name = name.substr(4);
  wchar_t target[512];
  const std::wstring wide(name.begin(), name.end());
  return ::QueryDosDeviceW(wide.c_str(), target, 512) != 0;
}

std::unique_ptr<line::LineBackend> WinLines::OpenDevice(int /*comNumber*/,
                                                        const line::PortSetting& setting,
                                                        std::string& failure,
                                                        const line::LineNotice& /*say*/) {
  auto port = Win32CommPort::Open(DevicePath(setting.device), failure);
  // A null backend tells the caller that the open failed.
  if (!port) return nullptr;
  return std::make_unique<ComPortLine>(std::move(port), setting.clocal);
}

void WinLines::WriteStandardError(const std::string& line) {
  ConsoleOutput(STD_ERROR_HANDLE).Write(line);
}

}  // namespace vorbex::platform::win

namespace vorbex::platform::line {

std::unique_ptr<LineProvider> MakeHostLines() { return std::make_unique<win::WinLines>(); }

}  // namespace vorbex::platform::line
