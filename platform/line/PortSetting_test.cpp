#include "platform/line/PortSetting.h"

#include <gtest/gtest.h>

namespace vorbex::platform::line {
namespace {

struct SettingCase {
  const char* value;
  const char* device;
  bool clocal;
  std::uint32_t baud;
  const char* problem;
};

TEST(PortSetting, DeviceThenOptionsAfterCommas) {
  const SettingCase cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0", false, 0, ""},
      {"/dev/ttyUSB0,clocal", "/dev/ttyUSB0", true, 0, ""},
      {"rfc2217:server:7000,clocal", "rfc2217:server:7000", true, 0, ""},
      {"tcp:[::1]:7000,clocal,clocal", "tcp:[::1]:7000", true, 0, ""},
      {"tcp:server:4001,baud=460800,clocal", "tcp:server:4001", true, 460800, ""},
      {"tcp:server:4001,baud=50", "tcp:server:4001", false, 50, ""},
      {"tcp:server:4001,baud=4000000", "tcp:server:4001", false, 4000000, ""},
      {"/dev/ttyS0,CLOCAL", "/dev/ttyS0", false, 0,
       "unknown option CLOCAL (the options are clocal and baud=N)"},
      {"/dev/ttyS0,clocal,crtscts", "/dev/ttyS0", true, 0,
       "unknown option crtscts (the options are clocal and baud=N)"},
      {"/dev/ttyS0,", "/dev/ttyS0", false, 0,
       "unknown option \"\" (the options are clocal and baud=N)"},
  };
  for (const SettingCase& c : cases) {
    const PortSetting setting = ParsePortSetting(c.value);
    EXPECT_EQ(setting.device, c.device) << c.value;
    EXPECT_EQ(setting.clocal, c.clocal) << c.value;
    EXPECT_EQ(setting.baud, c.baud) << c.value;
    EXPECT_EQ(setting.problem, c.problem) << c.value;
  }
}

// A speed that is not a whole number in range is refused, never read as
// far as it goes; a tty or an RFC 2217 server has a speed of its own.
TEST(PortSetting, BaudMustBeASpeedAndServesOnlyTcp) {
  for (const char* value :
       {"tcp:h:1,baud=", "tcp:h:1,baud=9600x", "tcp:h:1,baud=-9600", "tcp:h:1,baud=49",
        "tcp:h:1,baud=4000001", "tcp:h:1,baud=99999999999", "tcp:h:1,baud= 9600"}) {
    const PortSetting setting = ParsePortSetting(value);
    EXPECT_EQ(setting.baud, 0u) << value;
    EXPECT_TRUE(setting.problem.ends_with("is not a speed (baud=N, N from 50 to 4000000)"))
        << value << ": " << setting.problem;
  }
  for (const char* value : {"/dev/ttyUSB0,baud=9600", "rfc2217:h:1,baud=9600"}) {
    EXPECT_EQ(ParsePortSetting(value).problem,
              "option baud=9600 is for tcp: only (this device has a speed of its own)")
        << value;
  }
}

}  // namespace
}  // namespace vorbex::platform::line
