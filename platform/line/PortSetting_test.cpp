#include "platform/line/PortSetting.h"

#include <gtest/gtest.h>

namespace vorbex::platform::line {
namespace {

struct SettingCase {
  const char* value;
  const char* device;
  bool clocal;
  const char* unknownOption;
};

TEST(PortSetting, DeviceThenOptionsAfterCommas) {
  const SettingCase cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0", false, ""},
      {"/dev/ttyUSB0,clocal", "/dev/ttyUSB0", true, ""},
      {"rfc2217:server:7000,clocal", "rfc2217:server:7000", true, ""},
      {"tcp:[::1]:7000,clocal,clocal", "tcp:[::1]:7000", true, ""},
      {"/dev/ttyS0,CLOCAL", "/dev/ttyS0", false, "CLOCAL"},
      {"/dev/ttyS0,clocal,crtscts", "/dev/ttyS0", true, "crtscts"},
      {"/dev/ttyS0,", "/dev/ttyS0", false, "\"\""},
  };
  for (const SettingCase& c : cases) {
    const PortSetting setting = ParsePortSetting(c.value);
    EXPECT_EQ(setting.device, c.device) << c.value;
    EXPECT_EQ(setting.clocal, c.clocal) << c.value;
    EXPECT_EQ(setting.unknownOption, c.unknownOption) << c.value;
  }
}

}  // namespace
}  // namespace vorbex::platform::line
