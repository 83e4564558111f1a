/*
 * Runs setting strings through ParsePortSetting and compares the fields that come back: first the
 * options, then the range and syntax of a speed, then the server prefixes. The parser keeps no
 * state between calls, so rows can be added or reordered freely. Problems are compared as text, so
 * rewording a message in PortSetting.cpp means changing it here too.
 */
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
  // A refused option does not undo the others: clocal before crtscts still counts. In
  // "/dev/ttyS0," the comma is the last character, so the option after it is empty and is shown as
  // "".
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
// far as it goes; a tty has a speed of its own, a server's port is named.
TEST(PortSetting, BaudMustBeASpeedAndServesOnlyServers) {
  // The empty value, "-9600" and " 9600" give from_chars no digit to start on; "9600x" leaves the
  // x unread; 49 and 4000001 lie one outside the range; 99999999999 does not fit in 32 bits.
  for (const char* value :
       {"tcp:h:1,baud=", "tcp:h:1,baud=9600x", "tcp:h:1,baud=-9600", "tcp:h:1,baud=49",
        "tcp:h:1,baud=4000001", "tcp:h:1,baud=99999999999", "tcp:h:1,baud= 9600"}) {
    const PortSetting setting = ParsePortSetting(value);
    EXPECT_EQ(setting.baud, 0u) << value;
    // Only the ending is compared, since the message begins with the option as written, which
    // differs from row to row.
    EXPECT_TRUE(setting.problem.ends_with("is not a speed (baud=N, N from 50 to 4000000)"))
        << value << ": " << setting.problem;
  }
  // The kind is known before the options are read, so a path is refused a speed without its digits
  // being looked at.
  EXPECT_EQ(ParsePortSetting("/dev/ttyUSB0,baud=9600").problem,
            "option baud=9600 is for tcp: and rfc2217: only (this device has a speed of its own)");
  for (const char* value : {"rfc2217:h:1,baud=921600", "rfc2217://h:1,baud=921600"}) {
    const PortSetting setting = ParsePortSetting(value);
    EXPECT_EQ(setting.problem, "") << value;
    EXPECT_EQ(setting.baud, 921600u) << value;
  }
}

// pyserial's URLs name the same two kinds of server; the forms of other
// programs, and a server without its kind, are refused with the two forms.
TEST(PortSetting, ServerFormsAndTheirKinds) {
  // Repeats the parser's own text, which sits in an unnamed namespace and cannot be referred to
  // from here.
  constexpr const char* kForms =
      "write tcp:HOST:PORT for a raw serial server, rfc2217:HOST:PORT for RFC 2217";
  struct Case {
    const char* value;
    DeviceKind kind;
    const char* address;
    const char* problem;
  };
  const Case cases[] = {
      {"tcp:server:4001", DeviceKind::Tcp, "server:4001", ""},
      {"socket://server:4001,clocal", DeviceKind::Tcp, "server:4001", ""},
      {"rfc2217:[::1]:7000", DeviceKind::Rfc2217, "[::1]:7000", ""},
      {"rfc2217://server:7000,baud=9600", DeviceKind::Rfc2217, "server:7000", ""},
      {"/dev/ttyUSB0", DeviceKind::Path, "", ""},
      {"ttyS0", DeviceKind::Path, "", ""},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", DeviceKind::Path, "", ""},
      {"tcp://server:4001", DeviceKind::Path, "", kForms},
      {"telnet://server:2000", DeviceKind::Path, "", kForms},
      {"server:4001", DeviceKind::Path, "", kForms},
      {"192.168.1.20:4001,clocal", DeviceKind::Path, "", kForms},
  };
  for (const Case& c : cases) {
    const PortSetting setting = ParsePortSetting(c.value);
    EXPECT_EQ(setting.kind, c.kind) << c.value;
    EXPECT_EQ(setting.address, c.address) << c.value;
    EXPECT_EQ(setting.problem, c.problem) << c.value;
  }
}

}  // namespace
}  // namespace vorbex::platform::line
