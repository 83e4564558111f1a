// The host line backends over real descriptors: a pseudo-terminal pair
// made here, a TCP listener on an ephemeral loopback port, and a device
// that does not exist. Time comes from a simulated environment, so the
// pacing is checked without sleeping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/line/AbsentLine.h"
#include "platform/line/HostLines.h"
#include "platform/line/PtyLine.h"
#include "platform/line/TcpLine.h"
#include "platform/sim/SimEnvironment.h"
#include "testing/LoopbackReset.h"
#include "testing/TestDirectory.h"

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
      line.Note(ProgramMoment::WokenEarly);  // as the machine says after a wait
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
  std::string failure_;
};

TEST_F(PtyLineTest, BytesGoBothWaysInOrderAndTheFormatIsKept) {
  std::string failure;
  auto line = OpenTerminalLine(path_, false, failure);
  ASSERT_NE(line, nullptr) << failure;
  EXPECT_NE(dynamic_cast<PtyLine*>(line.get()), nullptr) << "a pseudo-terminal has no modem lines";
  EXPECT_EQ(line->Settings().bitsPerSecond, 9600u);
  EXPECT_EQ(line->Settings().format, (CharacterFormat{8, Parity::None, 2}))
      << "two stop bits, as found";

  const Bytes in{0x16, 0x16, 0x0D, 0x0A,
                 0x11, 0x13, 0x00, 0xFF};  // raw: no translation, no flow control
  ASSERT_EQ(::write(master_, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  EXPECT_EQ(ReceiveAll(*line, in.size()), in);

  const Bytes out{'O', 'K', 0x0A, 0x04, 0x04};
  for (std::uint8_t byte : out) {
    ASSERT_TRUE(line->CanAccept());
    ASSERT_EQ(line->Transmit(std::span<const std::uint8_t>(&byte, 1)), 1u);
    // One character time at 9600 bit/s, 10 bits a byte; the machine tells
    // the line before every sleep.
    line->Note(ProgramMoment::AboutToWait);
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
    auto line = OpenTerminalLine(path_, false, failure_);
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
  auto line = OpenTerminalLine(path_, false, failure_);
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
  auto first = OpenTerminalLine(path_, false, failure_);
  ASSERT_NE(first, nullptr);
  std::string failure;
  EXPECT_EQ(OpenTerminalLine(path_, false, failure), nullptr);
  EXPECT_EQ(failure, "busy: another program is using the port");
  const Bytes in{0x16, 0x16};
  ASSERT_EQ(::write(master_, in.data(), in.size()), 2);
  EXPECT_EQ(ReceiveAll(*first, 2), in);
  first.reset();
  EXPECT_NE(OpenTerminalLine(path_, false, failure_), nullptr)
      << "free again once the first has closed it";
}

// The claims on the pty looked up in a directory of the test's own.
class PtyClaimsTest : public PtyLineTest {
 protected:
  DeviceClaimPlaces Places() const {
    return {dir_.Path().string(), (dir_.Path() / "consoles").string()};
  }
  std::filesystem::path LockPath() const {
    return dir_.Path() / ("LCK.." + path_.substr(std::string("/dev/").size()).replace(3, 1, "_"));
  }
  testing::TestDirectory dir_;
};

TEST_F(PtyClaimsTest, PortInTheKernelsConsoleListIsRefusedBeforeItIsOpened) {
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  testing::WriteFile(dir_.Path() / "consoles",
                     "ttyS0                -W- (EC p a)    4:64\n"
                     "console0             -W- (E  p  )    " +
                         std::to_string(::major(info.st_rdev)) + ":" +
                         std::to_string(::minor(info.st_rdev)) + "\n");
  std::string failure;
  EXPECT_EQ(OpenTerminalLine(path_, false, failure, Places()), nullptr);
  EXPECT_EQ(failure, kSystemConsoleReason);
  EXPECT_FALSE(std::filesystem::exists(LockPath())) << "refused before it is locked";

  testing::WriteFile(dir_.Path() / "consoles", "ttyS0                -W- (EC p a)    4:64\n");
  EXPECT_NE(OpenTerminalLine(path_, false, failure, Places()), nullptr) << failure;
}

TEST_F(PtyClaimsTest, LockFileOfAnotherProgramKeepsThePortAndTheLinesOwnGoesWithIt) {
  ASSERT_EQ(LockPath().filename().string().rfind("LCK..pts_", 0), 0u) << LockPath();
  testing::WriteFile(LockPath(), LockFileText(1));  // PID 1 is always alive
  std::string failure;
  EXPECT_EQ(OpenTerminalLine(path_, false, failure, Places()), nullptr);
  EXPECT_EQ(failure, "busy: locked by process 1 (" + LockPath().string() + ")");

  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  testing::WriteFile(LockPath(), LockFileText(gone));
  auto line = OpenTerminalLine(path_, false, failure, Places());
  ASSERT_NE(line, nullptr) << "a stale lock is taken over: " << failure;
  EXPECT_EQ(testing::ReadFile(LockPath()), LockFileText(::getpid()));
  line.reset();
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

TEST(OpenFailureTest, DialoutHintOnlyForADeviceOfThatGroup) {
  struct Case {
    int error;
    const char* group;
    const char* text;
  };
  for (const Case& c :
       {Case{EACCES, "dialout", "Permission denied; is the user in the dialout group?"},
        Case{EPERM, "dialout", "Operation not permitted; is the user in the dialout group?"},
        Case{EACCES, "root", "Permission denied"}, Case{EACCES, "uucp", "Permission denied"},
        Case{EACCES, "", "Permission denied"}, Case{ENOENT, "dialout", "No such file or directory"},
        Case{EBUSY, "dialout", "busy: another program is using the port"}}) {
    EXPECT_EQ(DescribeOpenFailure(c.error, c.group), c.text) << c.error << " " << c.group;
  }
}

// What a user outside the device's group is told, from a child that runs
// as nobody; needs root to hand the pty to root's and dialout's groups.
class PermissionTest : public PtyLineTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the device's owner";
    PtyLineTest::SetUp();
  }
  std::string FailureAsNobody(gid_t group, mode_t mode) {
    if (::chown(path_.c_str(), 0, group) != 0 || ::chmod(path_.c_str(), mode) != 0) return "chown";
    int ends[2];
    if (::pipe(ends) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      std::string failure = "still allowed";
      if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
        const DeviceClaimPlaces places{dir_.Path().string(), "/dev/null"};
        if (!TerminalDevice::Open(path_, failure, places)) {
          [[maybe_unused]] auto ignored = ::write(ends[1], failure.data(), failure.size());
        }
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    std::string failure;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, n);
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return failure;
  }
  testing::TestDirectory dir_;
};

TEST_F(PermissionTest, HintForADialoutDeviceOnly) {
  EXPECT_EQ(FailureAsNobody(0, 0600), "Permission denied");
  struct group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  EXPECT_EQ(FailureAsNobody(dialout->gr_gid, 0660),
            "Permission denied; is the user in the dialout group?");
}

TEST(HostDeviceTest, EachReasonAPortCannotBeOpenedIsNamed) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  struct Case {
    const char* device;
    const char* reason;
  };
  for (const Case& c :
       {Case{"/nonexistent/ttyS9", "No such file or directory"},
        Case{"/dev/null", "not a terminal device"}, Case{"tcp:localhost", "not HOST:PORT"},
        Case{"tcp:localhost:69537", "not HOST:PORT"},
        Case{"socket://127.0.0.1:1", "Connection refused"},
        Case{"rfc2217://127.0.0.1:1", "Connection refused"},
        Case{"tcp:127.0.0.1:1", "Connection refused"},
        Case{"rfc2217:127.0.0.1:1", "Connection refused"}}) {
    std::string failure;
    EXPECT_EQ(OpenHostDevice(ParsePortSetting(c.device), failure), nullptr) << c.device;
    EXPECT_EQ(failure, c.reason) << c.device;
  }
  InstallEnvironment(nullptr);
}

// Opens a VORBEX_COMn value as a run would; an absent line when the device
// cannot be opened or the value has an unknown option.
std::unique_ptr<LineBackend> OpenHostLine(const std::string& value) {
  const PortSetting setting = ParsePortSetting(value);
  std::string failure;
  std::unique_ptr<LineBackend> line;
  if (setting.problem.empty()) line = OpenHostDevice(setting, failure);
  if (!line) return std::make_unique<AbsentLine>();
  return line;
}

TEST(AbsentLineTest, DeviceThatCannotBeOpenedHasNoCarrier) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  // /dev/zero, not /dev/null: a device being opened is claimed by a lock
  // file, and HostDeviceTest opens /dev/null in a process of its own.
  for (const std::string device :
       {"/nonexistent/ttyS9", "/dev/zero", "tcp:", "tcp:localhost", "/dev/zero,bogus"}) {
    auto line = OpenHostLine(device);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->Inputs().dcd) << device;
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(line->Receive(buffer), 0u) << device;
  }
  InstallEnvironment(nullptr);
}

// What `body` writes on standard error.
template <typename Body>
std::string StandardErrorOf(Body body) {
  testing::TestDirectory dir;
  const std::string path = (dir.Path() / "stderr").string();
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  return testing::ReadFile(path);
}

// A setting with a refused option is answered when the run asks, with one
// line that says why; an open of it anyway gives a line without carrier
// and leaves the process alone.
TEST(HostLinesTest, ARefusedSettingIsSaidOnceAndOpensAnAbsentLine) {
  sim::SimEnvironment env;
  InstallEnvironment(&env);
  ::setenv("VORBEX_COM3", "/nonexistent/ttyQ0,clocal,fast", 1);
  ::setenv("VORBEX_COM4", "/nonexistent/ttyQ0,clocal", 1);
  HostLines lines;
  std::unique_ptr<LineBackend> line;
  const std::string said = StandardErrorOf([&] {
    EXPECT_FALSE(lines.SettingAccepted(3));
    EXPECT_TRUE(lines.SettingAccepted(4));
    line = lines.Open(3);
  });
  EXPECT_EQ(said,
            "COM3 (/nonexistent/ttyQ0): unknown option fast (the options are clocal and baud=N)\n");
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->Inputs().dcd);
  ::unsetenv("VORBEX_COM3");
  ::unsetenv("VORBEX_COM4");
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

// A TCP line to a listener on an ephemeral loopback port, the test being
// the serial server.
class TcpLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEnvironment(&env_);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    hostAndPort_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  void TearDown() override {
    line_.reset();
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
    InstallEnvironment(nullptr);
  }
  void Connect(std::uint32_t bitsPerSecond) {
    std::string failure;
    line_ = TcpLine::Connect(hostAndPort_, bitsPerSecond, failure,
                             [this](const std::string& text) { said_.push_back(text); });
    ASSERT_NE(line_, nullptr) << failure;
    peer_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  // Hands over bytes while the transmitter takes them; returns how many.
  std::size_t SendWhileAccepted(std::size_t most) {
    std::size_t sent = 0;
    const std::uint8_t byte = 0x5A;
    while (sent < most && line_->CanAccept() && line_->Transmit({&byte, 1}) == 1) ++sent;
    return sent;
  }
  void AdvanceTo(std::uint64_t micros) {
    env_.WaitUntil(micros);
    line_->Note(ProgramMoment::SleptOut);
  }

  sim::SimEnvironment env_;
  int listener_ = -1;
  int peer_ = -1;
  std::string hostAndPort_;
  std::unique_ptr<TcpLine> line_;
  std::vector<std::string> said_;
};

TEST_F(TcpLineTest, CarrierWhileConnectedAndBytesBothWays) {
  Connect(0);
  EXPECT_TRUE(line_->Inputs().dcd);
  EXPECT_EQ(line_->Settings().bitsPerSecond, TcpLine::kDefaultBitsPerSecond)
      << "a raw stream has no speed to read";

  const Bytes in{1, 2, 3};
  ASSERT_EQ(::send(peer_, in.data(), in.size(), 0), 3);
  EXPECT_EQ(ReceiveAll(*line_, 3), in);
  ASSERT_TRUE(line_->CanAccept());
  const Bytes out{9, 8};
  EXPECT_EQ(line_->Transmit(out), 2u);
  EXPECT_EQ(line_->HeldBytes(), 2u) << "held for one segment";
  line_->Note(ProgramMoment::AboutToWait);  // the machine says so before every sleep
  EXPECT_EQ(line_->HeldBytes(), 0u);
  EXPECT_EQ(ReadAvailable(peer_, 2), out);

  ::close(peer_);
  peer_ = -1;
  ReceiveAll(*line_, 1);  // the far side's close shows on the next read
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_EQ(said_, std::vector<std::string>{"the server closed the connection"});
  ReceiveAll(*line_, 1);
  EXPECT_EQ(said_.size(), 1u) << "said once";
}

// How the session ended, as the line says it: a reset, and a server that
// turned the session away with a line of text (whose bytes the program
// still gets) before it closed, or before it reset the session, when a
// send is what finds the reset.
TEST_F(TcpLineTest, TheEndOfTheSessionIsSaidWithWhatTheServerSaid) {
  Connect(0);
  const linger abort{1, 0};  // a close that sends a reset
  ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(peer_);
  peer_ = -1;
  ReceiveAll(*line_, 1);
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_EQ(said_, std::vector<std::string>{"the connection was reset"});

  line_.reset();
  said_.clear();
  Connect(0);
  const std::string text = "Port already in use\r\n";
  ASSERT_EQ(::send(peer_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(peer_);
  peer_ = -1;
  EXPECT_EQ(ReceiveAll(*line_, 100), Bytes(text.begin(), text.end()));
  EXPECT_EQ(said_, std::vector<std::string>{
                       "the server closed the connection, saying \"Port already in use\""});

  line_.reset();
  said_.clear();
  Connect(0);
  ASSERT_TRUE(testing::SayThenReset(peer_, text));
  peer_ = -1;
  const Bytes segment(TcpLine::kSegmentBytes, 0x5A);
  EXPECT_EQ(line_->Transmit(segment), segment.size());  // a full segment is sent at once
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_EQ(said_,
            std::vector<std::string>{"the connection was reset, saying \"Port already in use\""});
  EXPECT_EQ(ReceiveAll(*line_, 100), Bytes(text.begin(), text.end()));
}

// A Telnet server answers a raw stream with option requests first: the
// line says which form to use, once, and passes the bytes on as they are.
TEST_F(TcpLineTest, ATelnetServerIsToldApartByItsFirstBytes) {
  Connect(0);
  const Bytes telnet{0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x00};
  ASSERT_EQ(::send(peer_, telnet.data(), 1, 0), 1);
  EXPECT_EQ(ReceiveAll(*line_, 1), Bytes{0xFF});
  EXPECT_TRUE(said_.empty()) << "one byte does not tell";
  ASSERT_EQ(::send(peer_, telnet.data() + 1, telnet.size() - 1, 0), 5);
  EXPECT_EQ(ReceiveAll(*line_, 5), Bytes(telnet.begin() + 1, telnet.end()));
  EXPECT_EQ(said_,
            std::vector<std::string>{"the server speaks Telnet; use rfc2217:" + hostAndPort_});
  ASSERT_EQ(::send(peer_, telnet.data(), telnet.size(), 0), 6);
  ReceiveAll(*line_, 6);
  EXPECT_EQ(said_.size(), 1u);

  line_.reset();
  said_.clear();
  Connect(0);
  const Bytes peer{0x05, 0x05, 0xFF, 0xFB};  // a peer's bytes, 255 among them
  ASSERT_EQ(::send(peer_, peer.data(), peer.size(), 0), 4);
  EXPECT_EQ(ReceiveAll(*line_, 4), peer);
  EXPECT_TRUE(said_.empty());
}

// A block's data step goes out a FIFO's worth a segment, each when the
// line at the named speed is down to its last character: never the whole
// block at once, never a segment a byte.
TEST_F(TcpLineTest, SegmentsOfAFifosWorthPacedAtTheNamedSpeed) {
  Connect(9600);
  EXPECT_EQ(line_->Settings().bitsPerSecond, 9600u);
  constexpr std::uint64_t kCharacterNanos = 1'041'667;  // 10 bits at 9600 bit/s
  const std::uint64_t start = env_.NowMicros();
  for (int segment = 0; segment < 3; ++segment) {
    ASSERT_EQ(SendWhileAccepted(1000), TcpLine::kSegmentBytes) << segment;
    EXPECT_EQ(line_->HeldBytes(), 0u) << "a full segment goes out at once";
    EXPECT_EQ(ReadAvailable(peer_, TcpLine::kSegmentBytes).size(), TcpLine::kSegmentBytes)
        << segment;
    const std::uint64_t wakeAt = line_->NextChangeMicros();
    ASSERT_GT(wakeAt, env_.NowMicros()) << segment;
    AdvanceTo(wakeAt - 1000);
    EXPECT_FALSE(line_->CanAccept()) << "the line is still busy with the segment " << segment;
    AdvanceTo(wakeAt);
  }
  // Three FIFOs' worth took the line's time for them, less the last character.
  EXPECT_GE(env_.NowMicros() - start, (3 * 16 - 1) * kCharacterNanos / 1000);
  pollfd entry{peer_, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 20), 0) << "nothing beyond the segments handed over";
}

}  // namespace
}  // namespace vorbex::platform::line
