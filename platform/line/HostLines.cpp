#include "platform/line/HostLines.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/line/PtyLine.h"
#include "platform/line/SerialPortLine.h"

namespace vorbex::platform::line {

namespace {

// One whole line on standard error, in both builds: the screen and the
// error log keep their own texts. Standard error may be the console's own
// pipe, which nobody may be reading: the line is dropped rather than let
// the run block on it (and miss a signal there).
void WriteLineIfRoom(const std::string& line) {
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string DeviceVariable(int comNumber) { return "VORBEX_COM" + std::to_string(comNumber); }

const char* DeviceVariableValue(int comNumber) {
  const char* value = std::getenv(DeviceVariable(comNumber).c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A port taken by default says which device it is, so that a user whose
// adapter is elsewhere learns where to say so.
void ReportDefaultDevice(int comNumber, const std::string& device) {
  if (DeviceVariableValue(comNumber) != nullptr) return;
  WriteLineIfRoom("COM" + std::to_string(comNumber) + " is " + device + " (set " +
                  DeviceVariable(comNumber) + " for another device)\n");
}

}  // namespace

std::string HostDeviceName(int comNumber) {
  if (const char* value = DeviceVariableValue(comNumber)) return value;
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::unique_ptr<TerminalLine> OpenTerminalLine(const std::string& path, bool clocal,
                                               std::string& failure,
                                               const DeviceClaimPlaces& places) {
  auto device = TerminalDevice::Open(path, failure, places);
  if (!device) return nullptr;
  if (device->IsSerialPort()) return std::make_unique<SerialPortLine>(std::move(device), clocal);
  // A pseudo-terminal has no carrier of its own to ignore: `clocal` changes nothing there.
  return std::make_unique<PtyLine>(std::move(device));
}

std::unique_ptr<LineBackend> OpenHostDevice(const PortSetting& setting, std::string& failure,
                                            LineNotice notice) {
  if (setting.kind != DeviceKind::Path) return OpenServerLine(setting, failure, std::move(notice));
  return OpenTerminalLine(setting.device, setting.clocal, failure);
}

bool HostLines::Present(int comNumber) {
  const PortSetting setting = ParsePortSetting(HostDeviceName(comNumber));
  if (setting.kind != DeviceKind::Path) return true;
  struct stat info {};
  return ::stat(setting.device.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

void HostLines::FirstOpen(int comNumber, const PortSetting& setting) {
  ReportDefaultDevice(comNumber, setting.device);
}

std::unique_ptr<LineBackend> HostLines::OpenDevice(int comNumber, const PortSetting& setting,
                                                   std::string& failure, const LineNotice& say) {
  auto line = OpenTerminalLine(setting.device, setting.clocal, failure);
  if (line) {
    if (auto* port = dynamic_cast<SerialPortLine*>(line.get())) port->ReportGoneTo(say);
    return line;
  }
  if (failure == kSystemConsoleReason)
    failure += "; name another device with VORBEX_COM" + std::to_string(comNumber);
  return nullptr;
}

void HostLines::WriteStandardError(const std::string& line) { WriteLineIfRoom(line); }

}  // namespace vorbex::platform::line
