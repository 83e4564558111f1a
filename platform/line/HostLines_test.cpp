// The host line backends over real descriptors: a pseudo-terminal pair
// made here, a TCP listener on an ephemeral loopback port, and a device
// that does not exist. Time comes from a simulated environment, so the
// pacing is checked without sleeping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/line/AbsentLine.h"
#include "platform/line/HostLines.h"
#include "platform/line/TcpLine.h"
#include "platform/line/TtyLine.h"
#include "platform/sim/SimEnvironment.h"

namespace vorbex::platform::line {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads what is there on a descriptor, waiting up to a second for the first
// byte (the kernel hands pty data over asynchronously).
Bytes ReadAvailable(int fd, std::size_t want) {
  Bytes got;
  std::array<std::uint8_t, 256> buffer{};
  while (got.size() < want) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  return got;
}

Bytes ReceiveAll(LineBackend& line, std::size_t want) {
  Bytes got;
  std::array<std::uint8_t, 64> buffer{};
  for (int tries = 0; tries < 100 && got.size() < want; ++tries) {
    const std::size_t n = line.Receive(buffer);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (n == 0) {
      ::usleep(10'000);
      line.Note(MachineMoment::WaitEnded);  // as the machine says after a wait
    }
  }
  return got;
}

class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEnvironment(&env_);
    std::array<char, 128> name{};
    ASSERT_EQ(::openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
    path_ = name.data();
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfsetspeed(&settings, B9600);
    // A pseudo-terminal always has 8 data bits and no parity; the stop bits
    // are still its own.
    settings.c_cflag |= CSTOPB | HUPCL;
    ::tcsetattr(slave_, TCSANOW, &settings);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    InstallEnvironment(nullptr);
  }

  sim::SimEnvironment env_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(PtyLineTest, BytesGoBothWaysInOrderAndTheFormatIsKept) {
  auto line = TtyLine::Open(path_);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->HasModemLines());
  EXPECT_EQ(line->Settings().bitsPerSecond, 9600u);
  EXPECT_EQ(line->Settings().lineControl, 0x07) << "two stop bits, as found";

  const Bytes in{0x16, 0x16, 0x0D, 0x0A, 0x11, 0x13, 0x00, 0xFF};  // raw: no translation, no flow control
  ASSERT_EQ(::write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(ReceiveAll(*line, in.size()), in);

  const Bytes out{'O', 'K', 0x0A, 0x04, 0x04};
  for (std::uint8_t byte : out) {
    ASSERT_TRUE(line->CanAccept());
    ASSERT_EQ(line->Transmit(std::span<const std::uint8_t>(&byte, 1)), 1u);
    // One character time at 9600 bit/s, 10 bits a byte; the machine tells
    // the line before every sleep.
    line->Note(MachineMoment::WaitStarts);
    env_.WaitUntil(env_.NowMicros() + 1042);
  }
  EXPECT_EQ(ReadAvailable(master_, out.size()), out);

  const ModemInputs inputs = line->Inputs();
  EXPECT_TRUE(inputs.dcd);
  EXPECT_TRUE(inputs.cts);
}

TEST_F(PtyLineTest, ClosingKeepsWhatWasWrittenAndRestoresTheSettingsWithoutHupcl) {
  termios before{};
  ::tcgetattr(slave_, &before);
  {
    auto line = TtyLine::Open(path_);
    ASSERT_NE(line, nullptr);
    const Bytes last{0x04, 0x04};
    ASSERT_EQ(line->Transmit(last), 2u);
  }
  EXPECT_EQ(ReadAvailable(master_, 2), (Bytes{0x04, 0x04}));
  termios after{};
  ::tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  EXPECT_EQ(::cfgetospeed(&after), B9600);
}

TEST_F(PtyLineTest, FarSideHangingUpIsALostCarrier) {
  auto line = TtyLine::Open(path_);
  ASSERT_NE(line, nullptr);
  ::close(slave_);
  slave_ = -1;
  ::close(master_);
  master_ = -1;
  const ModemInputs inputs = line->Inputs();
  EXPECT_FALSE(inputs.dcd);
  EXPECT_FALSE(inputs.cts);
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(line->Receive(buffer), 0u);
  EXPECT_FALSE(line->Inputs().dcd) << "a hang-up lasts";
}

TEST_F(PtyLineTest, SecondOpenOfTheSamePortIsBusyAndLeavesTheFirstAlone) {
  auto first = TtyLine::Open(path_);
  ASSERT_NE(first, nullptr);
  std::string failure;
  EXPECT_EQ(TtyLine::Open(path_, false, failure), nullptr);
  EXPECT_EQ(failure, "busy: another program is using the port");
  const Bytes in{0x16, 0x16};
  ASSERT_EQ(::write(master_, in.data(), in.size()), 2);
  EXPECT_EQ(ReceiveAll(*first, 2), in);
  first.reset();
  EXPECT_NE(TtyLine::Open(path_), nullptr) << "free again once the first has closed it";
}

TEST(HostDeviceTest, EachReasonAPortCannotBeOpenedIsNamed) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  struct Case {
    const char* device;
    const char* reason;
  };
  for (const Case& c : {Case{"/nonexistent/ttyS9", "No such file or directory"}, Case{"/dev/null", "not a terminal device"},
                        Case{"tcp:localhost", "not HOST:PORT"}, Case{"tcp:127.0.0.1:1", "Connection refused"},
                        Case{"rfc2217:127.0.0.1:1", "Connection refused"}}) {
    std::string failure;
    EXPECT_EQ(OpenHostDevice(ParsePortSetting(c.device), failure), nullptr) << c.device;
    EXPECT_EQ(failure, c.reason) << c.device;
  }
  InstallEnvironment(nullptr);
}

TEST(AbsentLineTest, DeviceThatCannotBeOpenedHasNoCarrier) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  for (const std::string device : {"/nonexistent/ttyS9", "/dev/null", "tcp:", "tcp:localhost", "/dev/null,bogus"}) {
    auto line = OpenHostLine(device);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->Inputs().dcd) << device;
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(line->Receive(buffer), 0u) << device;
  }
  InstallEnvironment(nullptr);
}

TEST(HostDeviceNameTest, VariableNamesTheDeviceElseTheSerialPort) {
  ::unsetenv("VORBEX_COM3");
  EXPECT_EQ(HostDeviceName(3), "/dev/ttyS2");
  ::setenv("VORBEX_COM3", "tcp:127.0.0.1:2000", 1);
  EXPECT_EQ(HostDeviceName(3), "tcp:127.0.0.1:2000");
  ::setenv("VORBEX_COM3", "", 1);
  EXPECT_EQ(HostDeviceName(3), "/dev/ttyS2");
  ::unsetenv("VORBEX_COM3");
}

TEST(TcpLineTest, CarrierWhileConnectedAndBytesBothWays) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  std::string failure;
  auto line = TcpLine::Connect("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), failure);
  ASSERT_NE(line, nullptr) << failure;
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(line->Inputs().dcd);

  const Bytes in{1, 2, 3};
  ASSERT_EQ(::send(peer, in.data(), in.size(), 0), 3);
  EXPECT_EQ(ReceiveAll(*line, 3), in);
  ASSERT_TRUE(line->CanAccept());
  const Bytes out{9, 8};
  EXPECT_EQ(line->Transmit(out), 2u);
  EXPECT_EQ(line->HeldBytes(), 2u) << "gathered into one segment";
  line->Note(MachineMoment::WaitStarts);  // the machine says so before every sleep
  EXPECT_EQ(line->HeldBytes(), 0u);
  EXPECT_EQ(ReadAvailable(peer, 2), out);

  ::close(peer);
  ReceiveAll(*line, 1);  // the far side's close shows on the next read
  EXPECT_FALSE(line->Inputs().dcd);
  ::close(listener);
  line.reset();
  InstallEnvironment(nullptr);
}

}  // namespace
}  // namespace vorbex::platform::line
