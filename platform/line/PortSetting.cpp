#include "platform/line/PortSetting.h"

#include <charconv>
#include <string_view>

namespace vorbex::platform::line {

namespace {
constexpr std::string_view kClocalOption = "clocal";
constexpr std::string_view kBaudOption = "baud=";
constexpr std::string_view kTcpPrefix = "tcp:";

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
    if (!setting.device.starts_with(kTcpPrefix)) {
      return "option " + option + " is for tcp: only (this device has a speed of its own)";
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
