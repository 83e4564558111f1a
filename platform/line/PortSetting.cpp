#include "platform/line/PortSetting.h"

#include <string_view>

namespace vorbex::platform::line {

namespace {
constexpr std::string_view kClocalOption = "clocal";
}

PortSetting ParsePortSetting(const std::string& value) {
  PortSetting setting;
  std::size_t comma = value.find(',');
  setting.device = value.substr(0, comma);
  while (comma != std::string::npos) {
    const std::size_t start = comma + 1;
    comma = value.find(',', start);
    const std::string option = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (option == kClocalOption) {
      setting.clocal = true;
    } else if (setting.unknownOption.empty()) {
      // An empty option (a trailing comma) is a mistake too: it is shown quoted.
      setting.unknownOption = option.empty() ? "\"\"" : option;
    }
  }
  return setting;
}

}  // namespace vorbex::platform::line
