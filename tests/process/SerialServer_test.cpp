// Two vorbex processes through a real serial server: ser2net 4, started
// here with a configuration of its own on free loopback ports, serving the
// two ends of a nullmodem cable. One set of runs goes through its RFC 2217
// ports (rfc2217:), one through its raw ports (tcp:). ser2net on a
// pseudo-terminal reports its modem lines as off, so every port carries the
// clocal option. Skipped, with a message, when ser2net is not installed
// (tools/install-deps.sh installs it).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kBaud = "460800";

std::optional<fs::path> FindSer2net() {
  for (const char* candidate :
       {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  }
  return std::nullopt;
}

// A loopback port nobody listens on right now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("bind");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

enum class Mode { Rfc2217, Raw };

// ser2net serving the two ends of a cable, one port each.
class SerialServer {
 public:
  SerialServer(const fs::path& binary, const fs::path& dir, const NullModem& cable, Mode mode)
      : mode_(mode), ports_{FreePort(), FreePort()} {
    const fs::path config = dir / "ser2net.yaml";
    std::ofstream out(config);
    const std::array<std::string, 2> ends{cable.EndA(), cable.EndB()};
    for (int i = 0; i < 2; ++i) {
      out << "connection: &end" << i << "\n"
          << "  accepter: " << (mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
          << ",127.0.0.1," << ports_[i] << "\n"
          << "  connector: serialdev," << ends[i] << "," << kBaud << "n81,local\n";
    }
    out.close();
    ChildOptions options;
    // -n: stay in the foreground; -u: no UUCP lock files outside the test.
    options.argv = {
        binary.string(), "-n", "-u", "-c", config.string(), "-P", (dir / "ser2net.pid").string()};
    options.stdoutPath = dir / "ser2net.out";
    process_.emplace(options);
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (!(Accepts(ports_[0]) && Accepts(ports_[1]))) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("ser2net did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~SerialServer() { Stop(); }

  // The VORBEX_COMn value for end 0 (the cable's a) or 1 (b).
  std::string Device(int end) const {
    // A raw port does not tell its speed: tcp: names the cable's.
    return Server(end) + (mode_ == Mode::Rfc2217 ? ",clocal" : ",clocal,baud=460800");
  }
  // The server's port as its kind names it, as the lines on standard error show it.
  std::string Server(int end) const {
    return std::string(mode_ == Mode::Rfc2217 ? "rfc2217:" : "tcp:") + Address(end);
  }
  std::string Address(int end) const { return "127.0.0.1:" + std::to_string(ports_[end]); }
  int Port(int end) const { return ports_[end]; }
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(seconds(5));
    process_.reset();
  }

 private:
  Mode mode_;
  std::array<int, 2> ports_;
  std::optional<Child> process_;
};

class SerialServerRun {
 public:
  SerialServerRun(const fs::path& ser2net, Mode mode)
      : cable_(dir_.Path(), {"--baud", kBaud}), server_(ser2net, dir_.Path(), cable_, mode) {
    fs::create_directory(SendDir());
    fs::create_directory(ReceiveDir());
  }
  fs::path SendDir() const { return dir_.Path() / "send"; }
  fs::path ReceiveDir() const { return dir_.Path() / "receive"; }
  fs::path Received() const { return ReceiveDir() / "DATA.BIN"; }
  std::string SenderDevice() const { return server_.Device(0); }
  std::string ReceiverDevice() const { return server_.Device(1); }
  SerialServer& Server() { return server_; }

 private:
  TestDirectory dir_;
  NullModem cable_;
  SerialServer server_;
};

std::vector<std::uint8_t> FileOf(std::size_t size, bool allFF) {
  return allFF ? std::vector<std::uint8_t>(size, 0xFF)
               : RandomBytes(size, static_cast<std::uint32_t>(size));
}

// (mode, size, every byte 0xFF): sizes around a full block, whose length
// field 0x07FF holds the Telnet IAC byte, and a file of IAC bytes only.
using Case = std::tuple<Mode, std::size_t, bool>;

class ThroughSer2net : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ser2net_ = FindSer2net();
    if (!ser2net_) GTEST_SKIP() << "ser2net is not installed (tools/install-deps.sh installs it)";
  }
  std::optional<fs::path> ser2net_;
};

TEST_P(ThroughSer2net, FileArrivesIdenticalAndBothSidesSucceed) {
  const auto [mode, size, allFF] = GetParam();
  SerialServerRun run(*ser2net_, mode);
  const std::vector<std::uint8_t> data = FileOf(size, allFF);
  WriteFile(run.SendDir() / "DATA.BIN", data);
  Child receiver(VorbexRun(run.ReceiveDir(), run.ReceiverDevice(), {"R1", "DATA.BIN"}));
  Child sender(VorbexRun(run.SendDir(), run.SenderDevice(), {"S1", "DATA.BIN"}));
  EXPECT_EQ(sender.Wait(seconds(120)), 0) << ReadFile(run.SendDir() / "console.out");
  EXPECT_EQ(receiver.Wait(seconds(30)), 0) << ReadFile(run.ReceiveDir() / "console.out");
  EXPECT_EQ(ReadBytes(run.Received()), data);
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto [mode, size, allFF] = info.param;
  return std::string(mode == Mode::Rfc2217 ? "rfc2217_" : "raw_") + std::to_string(size) +
         (allFF ? "_bytes_FF" : "_bytes");
}

INSTANTIATE_TEST_SUITE_P(Files, ThroughSer2net,
                         ::testing::Combine(::testing::Values(Mode::Rfc2217, Mode::Raw),
                                            ::testing::Values(std::size_t{0}, std::size_t{2047},
                                                              std::size_t{2048}, std::size_t{2049},
                                                              std::size_t{256 * 1024}),
                                            ::testing::Values(false)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(IacBytes, ThroughSer2net,
                         ::testing::Combine(::testing::Values(Mode::Rfc2217, Mode::Raw),
                                            ::testing::Values(std::size_t{10000}),
                                            ::testing::Values(true)),
                         CaseName);

class Ser2netStopped : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    ser2net_ = FindSer2net();
    if (!ser2net_) GTEST_SKIP() << "ser2net is not installed (tools/install-deps.sh installs it)";
  }
  std::optional<fs::path> ser2net_;
};

TEST_P(Ser2netStopped, BothSidesFailAndNoFileIsLeft) {
  SerialServerRun run(*ser2net_, GetParam());
  WriteFile(run.SendDir() / "DATA.BIN", RandomBytes(256 * 1024, 7));
  Child receiver(VorbexRun(run.ReceiveDir(), run.ReceiverDevice(), {"R1", "DATA.BIN"}));
  Child sender(VorbexRun(run.SendDir(), run.SenderDevice(), {"S1", "DATA.BIN"}));
  // Stopped once the transfer is under way: blocks have reached the file.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  std::error_code ignored;
  while (!(fs::exists(run.Received()) && fs::file_size(run.Received(), ignored) >= 8192)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the transfer never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.Server().Stop();
  EXPECT_EQ(sender.Wait(seconds(60)), 1) << ReadFile(run.SendDir() / "console.out");
  EXPECT_EQ(receiver.Wait(seconds(60)), 1) << ReadFile(run.ReceiveDir() / "console.out");
  EXPECT_FALSE(fs::exists(run.Received()));
  // Each side says why its line went, once.
  for (const auto& [dir, end] : {std::pair{run.SendDir(), 0}, std::pair{run.ReceiveDir(), 1}}) {
    const std::string output = ReadFile(dir / "console.out");
    const std::string prefix = "COM1 (" + run.Server().Server(end) + "): the ";
    const std::size_t at = output.find(prefix);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string reason =
        output.substr(at + prefix.size(), output.find('\n', at) - at - prefix.size());
    EXPECT_TRUE(reason == "server closed the connection" || reason == "connection was reset")
        << reason;
    EXPECT_EQ(output.find(prefix, at + 1), std::string::npos) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Ser2netStopped, ::testing::Values(Mode::Rfc2217, Mode::Raw),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return std::string(mode.param == Mode::Rfc2217 ? "rfc2217" : "raw");
                         });

// A connection to a loopback port, held for the test.
class HeldConnection {
 public:
  explicit HeldConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect");
  }
  ~HeldConnection() { ::close(fd_); }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

 private:
  int fd_;
};

using Ser2netSays = Ser2netStopped;

class Ser2netTelnet : public ::testing::Test {
 protected:
  void SetUp() override {
    ser2net_ = FindSer2net();
    if (!ser2net_) GTEST_SKIP() << "ser2net is not installed (tools/install-deps.sh installs it)";
  }
  std::optional<fs::path> ser2net_;
};

// ser2net answers a second client of a busy port with a line of text and
// closes: the run names what the server said.
//
// On its RFC 2217 port the line can be lost inside ser2net, before any
// client could read it. ser2net sends its Telnet requests and then the line
// with Nagle's delay on, so the line waits for the client to acknowledge
// the requests; when its close comes first and finds the client's greeting
// unread, the close resets the connection and throws the waiting line away
// (a capture on loopback shows the reset with the line never sent, in about
// one run in fifteen under the sanitizers). A run that meets this says only
// that the connection was reset, and the next run is tried; any other
// reason without the words fails at once.
TEST_P(Ser2netSays, APortInUseIsNamedInTheServersWords) {
  SerialServerRun run(*ser2net_, GetParam());
  HeldConnection first(run.Server().Port(0));
  // The first client has the port once a second one is turned away.
  WriteFile(run.SendDir() / "DATA.BIN", RandomBytes(100, 1));
  const std::string prefix = "COM1 (" + run.Server().Server(0) + "): the ";
  const int attempts = GetParam() == Mode::Rfc2217 ? 10 : 1;
  std::string reason;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Child sender(VorbexRun(run.SendDir(), run.SenderDevice(), {"S1", "DATA.BIN"}));
    ASSERT_EQ(sender.Wait(seconds(60)), 1);
    const std::string output = ReadFile(run.SendDir() / "console.out");
    const std::size_t at = output.find(prefix);
    ASSERT_NE(at, std::string::npos) << output;
    reason = output.substr(at + prefix.size(), output.find('\n', at) - at - prefix.size());
    if (reason != "connection was reset") break;
  }
  EXPECT_TRUE(reason.ends_with(", saying \"Port already in use\"")) << reason;
}

// A Telnet server reached as a raw stream: its first bytes are option
// requests, and the run says which form to use.
TEST_F(Ser2netTelnet, ATelnetServerOnTcpIsNamed) {
  SerialServerRun run(*ser2net_, Mode::Rfc2217);
  WriteFile(run.SendDir() / "DATA.BIN", RandomBytes(100, 1));
  const std::string wrong = "tcp:" + run.Server().Address(0);
  Child sender(VorbexRun(run.SendDir(), wrong + ",clocal", {"S1", "DATA.BIN"}));
  const std::string line = "COM1 (" + wrong +
                           "): the server speaks Telnet; use rfc2217:" + run.Server().Address(0) +
                           "\n";
  EXPECT_TRUE(PollUntil(
      [&] { return ReadFile(run.SendDir() / "console.out").find(line) != std::string::npos; },
      seconds(20)))
      << ReadFile(run.SendDir() / "console.out");
  sender.Signal(SIGTERM);
  EXPECT_EQ(sender.Wait(seconds(30)), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Modes, Ser2netSays, ::testing::Values(Mode::Rfc2217, Mode::Raw),
                         [](const ::testing::TestParamInfo<Mode>& mode) {
                           return std::string(mode.param == Mode::Rfc2217 ? "rfc2217" : "raw");
                         });

// Needs no server: what a port that cannot be used says on standard error.
TEST(PortProblems, UnknownOptionIsRefusedBeforeThePortIsUsed) {
  TestDirectory dir;
  WriteFile(dir.Path() / "DATA.BIN", RandomBytes(100, 1));
  Child run(VorbexRun(dir.Path(), "/nonexistent/ttyQ0,clocal,fast", {"S1", "DATA.BIN"}));
  EXPECT_EQ(run.Wait(seconds(30)), 1);
  const std::string output = ReadFile(dir.Path() / "console.out");
  EXPECT_NE(output.find("COM1 (/nonexistent/ttyQ0): unknown option fast"), std::string::npos)
      << output;
  EXPECT_EQ(output.find("Carrier NOT Detected!"), std::string::npos) << output;
}

// The setting is checked after the file: a file that cannot be sent is told
// first, alone.
TEST(PortProblems, AFileThatCannotBeSentIsToldBeforeARefusedSetting) {
  TestDirectory dir;
  Child run(VorbexRun(dir.Path(), "/nonexistent/ttyQ0,clocal,fast", {"S1", "MISSING.BIN"}));
  EXPECT_EQ(run.Wait(seconds(30)), 1);
  EXPECT_EQ(ReadFile(dir.Path() / "console.out"), "\n  MISSING.BIN NOT found!\n");
}

TEST(PortProblems, MissingDeviceIsNoCarrierAndItsReasonIsNamed) {
  TestDirectory dir;
  WriteFile(dir.Path() / "DATA.BIN", RandomBytes(100, 1));
  Child run(VorbexRun(dir.Path(), "/nonexistent/ttyQ0", {"S1", "DATA.BIN"}));
  EXPECT_EQ(run.Wait(seconds(30)), 1);
  const std::string output = ReadFile(dir.Path() / "console.out");
  EXPECT_NE(output.find("Carrier NOT Detected!"), std::string::npos) << output;
  EXPECT_NE(output.find("COM1 (/nonexistent/ttyQ0): No such file or directory"), std::string::npos)
      << output;
}

}  // namespace
}  // namespace vorbex::testing
