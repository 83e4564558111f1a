#include "platform/line/PortSetting.h"

#include <array>
#include <charconv>
#include <string_view>

namespace vorbex::platform::line {

namespace {
constexpr std::string_view kClocalOption = "clocal";
constexpr std::string_view kBaudOption = "baud=";

struct Prefix {
  std::string_view text;
  DeviceKind kind;
};
// The longer forms first: "rfc2217://" also starts with "rfc2217:".
constexpr std::array<Prefix, 4> kServerPrefixes{{{"rfc2217://", DeviceKind::Rfc2217},
                                                 {"socket://", DeviceKind::Tcp},
                                                 {"rfc2217:", DeviceKind::Rfc2217},
                                                 {"tcp:", DeviceKind::Tcp}}};
// Written for other programs; VORBEX would take them for paths.
constexpr std::array<std::string_view, 2> kForeignPrefixes{"tcp://", "telnet://"};
constexpr const char* kServerForms =
    "write tcp:HOST:PORT for a raw serial server, rfc2217:HOST:PORT for RFC 2217";

// A bare HOST:PORT: a colon and no slash, which no device path is.
bool LooksLikeHostAndPort(std::string_view device) {
  return device.find(':') != std::string_view::npos && device.find('/') == std::string_view::npos;
}

// The kind and address of `setting.device`, or the problem with it.
void TakeDevice(PortSetting& setting) {
  const std::string_view device = setting.device;
  for (const std::string_view foreign : kForeignPrefixes) {
    if (device.starts_with(foreign)) {
      setting.problem = kServerForms;
      return;
    }
  }
  for (const Prefix& prefix : kServerPrefixes) {
    if (device.starts_with(prefix.text)) {
      setting.kind = prefix.kind;
      setting.address = device.substr(prefix.text.size());
      return;
    }
  }
  if (LooksLikeHostAndPort(device)) setting.problem = kServerForms;
}

// The speed of a "baud=N" value; 0 when it is not a whole number in range.
std::uint32_t ParseBaud(std::string_view digits) {
  std::uint32_t baud = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), baud);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  if (baud < PortSetting::kLeastBaud || baud > PortSetting::kMostBaud) return 0;
  return baud;
}

// Takes one option into `setting`; the reason it is refused, or empty.
std::string TakeOption(const std::string& option, PortSetting& setting) {
  if (option == kClocalOption) {
    setting.clocal = true;
    return {};
  }
  if (option.starts_with(kBaudOption)) {
    if (setting.kind == DeviceKind::Path) {
      return "option " + option +
             " is for tcp: and rfc2217: only (this device has a speed of its own)";
    }
    setting.baud = ParseBaud(std::string_view(option).substr(kBaudOption.size()));
    if (setting.baud == 0)
      return "option " + option + " is not a speed (baud=N, N from 50 to 4000000)";
    return {};
  }
  // An empty option (a trailing comma) is a mistake too: it is shown quoted.
  return "unknown option " + (option.empty() ? std::string("\"\"") : option) +
         " (the options are clocal and baud=N)";
}

}  // namespace

PortSetting ParsePortSetting(const std::string& value) {
  PortSetting setting;
  std::size_t comma = value.find(',');
  setting.device = value.substr(0, comma);
  TakeDevice(setting);
  while (comma != std::string::npos) {
    const std::size_t start = comma + 1;
    comma = value.find(',', start);
    const std::string option =
        value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string problem = TakeOption(option, setting);
    if (setting.problem.empty()) setting.problem = std::move(problem);
  }
  return setting;
}

}  // namespace vorbex::platform::line
