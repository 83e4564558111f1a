/*
 * Turns a COM number into a line. The setting is parsed afresh from DeviceName at each call; a
 * server kind goes to OpenServerLine, a path to the derived provider's OpenDevice. A refused
 * setting or a failed open goes through Say and gives an AbsentLine, so the caller of Open gets no
 * null from either.
 */
#include "platform/line/PortLines.h"

#include <utility>

#include "platform/line/AbsentLine.h"
#include "platform/line/Rfc2217Line.h"
#include "platform/line/TcpLine.h"

namespace vorbex::platform::line {

std::unique_ptr<LineBackend> OpenServerLine(const PortSetting& setting, std::string& failure,
                                            LineNotice notice) {
  switch (setting.kind) {
    case DeviceKind::Tcp:
      return TcpLine::Connect(setting.address, setting.baud, failure, std::move(notice));
    case DeviceKind::Rfc2217:
      return Rfc2217Line::Connect(setting.address, setting.clocal, setting.baud, failure,
                                  std::move(notice));
    // Open sends paths to OpenDevice; a path passed here gets null and the failure below.
    case DeviceKind::Path: break;
  }
  failure = "not a serial server";
  return nullptr;
}

bool PortLines::SettingAccepted(int comNumber) {
  const PortSetting setting = ParsePortSetting(DeviceName(comNumber));
  if (setting.problem.empty()) return true;
  Say(comNumber, setting.device, setting.problem);
  return false;
}

std::unique_ptr<LineBackend> PortLines::Open(int comNumber) {
  const PortSetting setting = ParsePortSetting(DeviceName(comNumber));
  // The hook runs even when the setting is refused. The flag is set first, so an Open made from
  // inside FirstOpen would not run it again.
  if (!opened_) {
    opened_ = true;
    FirstOpen(comNumber, setting);
  }
  if (!setting.problem.empty()) {
    Say(comNumber, setting.device, setting.problem);
    return std::make_unique<AbsentLine>();
  }
  // The device name is copied because `setting` ends with this call, but `this` is a bare pointer:
  // the provider must outlive any line that still uses the notice.
  const LineNotice say = [this, comNumber, device = setting.device](const std::string& text) {
    Say(comNumber, device, text);
  };
  std::string failure;
  std::unique_ptr<LineBackend> line = setting.kind == DeviceKind::Path
                                          ? OpenDevice(comNumber, setting, failure, say)
                                          : OpenServerLine(setting, failure, say);
  if (line) return line;
  say(failure);
  return std::make_unique<AbsentLine>();
}

void PortLines::Say(int comNumber, const std::string& device, const std::string& text) {
  // The key is the number, then the text, without the device. With COM 1 to 4 the first character
  // keeps ports apart, so two ports can each say the same text.
  if (said_.insert(std::to_string(comNumber) + text).second)
    WriteStandardError("COM" + std::to_string(comNumber) + " (" + device + "): " + text + "\n");
}

}  // namespace vorbex::platform::line
