#include "platform/line/HostLines.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "platform/line/AbsentLine.h"
#include "platform/line/TcpLine.h"
#include "platform/line/TtyLine.h"

namespace vorbex::platform::line {

namespace {
constexpr std::string_view kTcpPrefix = "tcp:";
}

std::string HostDeviceName(int comNumber) {
  const std::string variable = "VORBEX_COM" + std::to_string(comNumber);
  if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0') return value;
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

std::unique_ptr<LineBackend> OpenHostLine(const std::string& device) {
  if (device.starts_with(kTcpPrefix)) {
    if (auto tcp = TcpLine::Connect(device.substr(kTcpPrefix.size()))) return tcp;
  } else if (auto tty = TtyLine::Open(device)) {
    return tty;
  }
  return std::make_unique<AbsentLine>();
}

bool HostLines::Present(int comNumber) {
  const std::string device = HostDeviceName(comNumber);
  if (device.starts_with(kTcpPrefix)) return true;
  struct stat info {};
  return ::stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::unique_ptr<LineBackend> HostLines::Open(int comNumber) { return OpenHostLine(HostDeviceName(comNumber)); }

}  // namespace vorbex::platform::line
