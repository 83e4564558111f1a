#include "platform/line/HostLines.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/line/AbsentLine.h"
#include "platform/line/PtyLine.h"
#include "platform/line/Rfc2217Line.h"
#include "platform/line/SerialPortLine.h"
#include "platform/line/TcpLine.h"

namespace vorbex::platform::line {

namespace {

// One whole line on standard error, in both builds: the screen and the
// error log keep their own texts. Standard error may be the console's own
// pipe, which nobody may be reading: the line is dropped rather than let
// the run block on it (and miss a signal there).
void ReportToStandardError(int comNumber, const std::string& device, const std::string& text) {
  const std::string line = "COM" + std::to_string(comNumber) + " (" + device + "): " + text + "\n";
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
  const std::string line = "COM" + std::to_string(comNumber) + " is " + device + " (set " +
                           DeviceVariable(comNumber) + " for another device)\n";
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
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
  switch (setting.kind) {
    case DeviceKind::Tcp:
      return TcpLine::Connect(setting.address, setting.baud, failure, std::move(notice));
    case DeviceKind::Rfc2217:
      return Rfc2217Line::Connect(setting.address, setting.clocal, setting.baud, failure,
                                  std::move(notice));
    case DeviceKind::Path: break;
  }
  return OpenTerminalLine(setting.device, setting.clocal, failure);
}

bool HostLines::Present(int comNumber) {
  const PortSetting setting = ParsePortSetting(HostDeviceName(comNumber));
  if (setting.kind != DeviceKind::Path) return true;
  struct stat info {};
  return ::stat(setting.device.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool HostLines::SettingAccepted(int comNumber) {
  const PortSetting setting = ParsePortSetting(HostDeviceName(comNumber));
  if (setting.problem.empty()) return true;
  Say(comNumber, setting.device, setting.problem);
  return false;
}

std::unique_ptr<LineBackend> HostLines::Open(int comNumber) {
  const PortSetting setting = ParsePortSetting(HostDeviceName(comNumber));
  if (!reportedDefault_) {
    reportedDefault_ = true;
    ReportDefaultDevice(comNumber, setting.device);
  }
  if (!setting.problem.empty()) {
    Say(comNumber, setting.device, setting.problem);
    return std::make_unique<AbsentLine>();
  }
  const auto say = [this, comNumber, device = setting.device](const std::string& text) {
    Say(comNumber, device, text);
  };
  std::string failure;
  if (auto line = OpenHostDevice(setting, failure, say)) {
    if (auto* port = dynamic_cast<SerialPortLine*>(line.get())) port->ReportGoneTo(say);
    return line;
  }
  if (failure == kSystemConsoleReason)
    failure += "; name another device with VORBEX_COM" + std::to_string(comNumber);
  say(failure);
  return std::make_unique<AbsentLine>();
}

void HostLines::Say(int comNumber, const std::string& device, const std::string& text) {
  // The exit chain may open the port again, and a session may end twice
  // over: each line is said once a run.
  if (said_.insert(std::to_string(comNumber) + text).second)
    ReportToStandardError(comNumber, device, text);
}

}  // namespace vorbex::platform::line
