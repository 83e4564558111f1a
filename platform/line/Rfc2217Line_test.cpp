// An RFC 2217 line against a fake serial server: a loopback listener whose
// accepting thread sends a scripted negotiation at once, after which the
// test is the server. Time comes from a simulated environment.
#include "platform/line/Rfc2217Line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/SimEnvironment.h"
#include "testing/LoopbackReset.h"

namespace vorbex::platform::line {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kCarrierUp = kModemCd | kModemCts | kModemDsr;

Bytes SpeedReply(std::uint32_t bitsPerSecond) {
  Bytes reply{kIac, kSb, kComPort, kServerReply + kSetBaudRate};
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(bitsPerSecond >> shift);
    reply.push_back(byte);
    if (byte == kIac) reply.push_back(kIac);
  }
  reply.insert(reply.end(), {kIac, kSe});
  return reply;
}

Bytes ModemNotice(std::uint8_t state) {
  return Bytes{kIac, kSb, kComPort, kServerReply + kNotifyModemState, state, kIac, kSe};
}

// A server's answer to the greeting: the option agreed, the speed, the lines.
Bytes Agreement(std::uint32_t bitsPerSecond, std::uint8_t modemState = kCarrierUp) {
  Bytes script{kIac, kDo, kComPort};
  const Bytes speed = SpeedReply(bitsPerSecond);
  const Bytes modem = ModemNotice(modemState);
  script.insert(script.end(), speed.begin(), speed.end());
  script.insert(script.end(), modem.begin(), modem.end());
  return script;
}

class Rfc2217LineTest : public ::testing::Test {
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
    if (peer_ >= 0) ::close(peer_);
    line_.reset();
    ::close(listener_);
    InstallEnvironment(nullptr);
  }
  // Connects while the server sends `script` (and, if `closeAfter`, ends
  // its side of the session).
  std::string Connect(const Bytes& script, std::uint32_t namedSpeed = 0, bool closeAfter = false) {
    std::thread server([&] {
      peer_ = ::accept(listener_, nullptr, nullptr);
      [[maybe_unused]] const ssize_t sent = ::send(peer_, script.data(), script.size(), 0);
      if (closeAfter) ::shutdown(peer_, SHUT_WR);
    });
    std::string failure;
    line_ = Rfc2217Line::Connect(hostAndPort_, false, namedSpeed, failure,
                                 [this](const std::string& text) { said_.push_back(text); });
    server.join();
    return failure;
  }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Reads as the machine would until `done` or about a second has passed.
  template <typename Done>
  void ReceiveUntil(Done done) {
    std::array<std::uint8_t, 64> buffer{};
    for (int tries = 0; tries < 100 && !done(); ++tries) {
      if (line_->Receive(buffer) == 0) {
        ::usleep(10'000);
        line_->Note(ProgramMoment::WokenEarly);
      }
    }
  }

  sim::SimEnvironment env_;
  int listener_ = -1;
  int peer_ = -1;
  std::string hostAndPort_;
  std::unique_ptr<Rfc2217Line> line_;
  std::vector<std::string> said_;
};

// The line is paced at the named speed, else at the one the server
// reports; a server that reports 0 gives the raw line's 115200, and says so.
TEST_F(Rfc2217LineTest, ThePaceIsTheNamedSpeedElseTheReportedOne) {
  const std::string noSpeed =
      "the server reports no speed; pacing at 115200 bit/s (name the port's speed with ,baud=N)";
  struct Case {
    std::uint32_t reported;
    std::uint32_t named;
    std::uint32_t paced;
    std::vector<std::string> said;
  };
  for (const Case& c : {Case{0, 0, 115200, {noSpeed}}, Case{0, 921600, 921600, {}},
                        Case{9600, 921600, 921600, {}}, Case{38400, 0, 38400, {}}}) {
    said_.clear();
    ASSERT_EQ(Connect(Agreement(c.reported), c.named), "") << c.reported << " " << c.named;
    EXPECT_EQ(line_->Settings().bitsPerSecond, c.paced) << c.reported << " " << c.named;
    EXPECT_EQ(said_, c.said) << c.reported << " " << c.named;
    // A FIFO's worth takes the line for 16 character times at that speed.
    const std::uint64_t start = env_.NowMicros();
    const std::uint8_t byte = 0x5A;
    for (std::size_t i = 0; i < TransmitSchedule::kFifo; ++i) {
      ASSERT_TRUE(line_->CanAccept());
      ASSERT_EQ(line_->Transmit({&byte, 1}), 1u);
    }
    EXPECT_FALSE(line_->CanAccept());
    const std::uint64_t busyMicros = line_->NextChangeMicros() - start;
    const std::uint64_t fifoMicros = TransmitSchedule::kFifo * 10'000'000ull / c.paced;
    EXPECT_LE(busyMicros, fifoMicros) << c.reported << " " << c.named;
    EXPECT_GE(busyMicros, fifoMicros / 2) << c.reported << " " << c.named;
    ::close(peer_);
    peer_ = -1;
    line_.reset();
  }
}

// The server's own account of the line: a carrier drop in its modem state
// notice is said once, and so is the end of the session after it.
TEST_F(Rfc2217LineTest, ACarrierTheServerReportsLostIsSaidOnce) {
  ASSERT_EQ(Connect(Agreement(115200)), "");
  EXPECT_TRUE(line_->Inputs().dcd);
  Send(ModemNotice(kModemCts | kModemDsr));
  ReceiveUntil([&] { return !line_->Inputs().dcd; });
  EXPECT_FALSE(line_->Inputs().dcd);
  Send(ModemNotice(kCarrierUp));
  ReceiveUntil([&] { return line_->Inputs().dcd; });
  Send(ModemNotice(0));
  ReceiveUntil([&] { return !line_->Inputs().dcd; });
  EXPECT_EQ(said_, (std::vector<std::string>{"the server reports the carrier lost",
                                             "the server reports the carrier lost"}))
      << "each drop is told; HostLines says a line once a run";
  said_.clear();
  ::shutdown(peer_, SHUT_WR);
  ReceiveUntil([&] { return !said_.empty(); });
  EXPECT_EQ(said_, std::vector<std::string>{"the server closed the connection"});
}

// A subnegotiation that never ends ends the session, with its reason.
TEST_F(Rfc2217LineTest, ASubnegotiationWithoutEndEndsTheSession) {
  ASSERT_EQ(Connect(Agreement(115200)), "");
  Bytes endless{kIac, kSb, kComPort, kServerReply + kSetBaudRate};
  endless.resize(4096, 0x41);
  for (int i = 0; i < 4 && said_.empty(); ++i) {
    Send(endless);
    ReceiveUntil([&] { return !said_.empty(); });
    endless.assign(4096, 0x41);
  }
  EXPECT_EQ(said_, std::vector<std::string>{
                       "the server sent a Telnet subnegotiation longer than 256 bytes"});
  EXPECT_FALSE(line_->Inputs().dcd);
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(line_->Receive(buffer), 0u);
}

// A server that turns the session away during the negotiation: the reason
// is the connect's failure, in the server's words, and no notice.
TEST_F(Rfc2217LineTest, ASessionTurnedAwayAtTheStartIsTheFailure) {
  Bytes script{kIac, kDo, kComPort};
  const std::string text = "Port already in use\r\n";
  script.insert(script.end(), text.begin(), text.end());
  EXPECT_EQ(Connect(script, 0, true),
            "the server closed the connection, saying \"Port already in use\"");
  EXPECT_EQ(line_, nullptr);
  EXPECT_TRUE(said_.empty());
}

// A server that resets the session after its last words (Telnet requests
// and a line of text, as a busy port's server sends them): the send that
// finds the reset still reads them, so the reason names the line and the
// program gets its bytes.
TEST_F(Rfc2217LineTest, WordsBeforeAResetFoundBySendingAreNamed) {
  ASSERT_EQ(Connect(Agreement(115200)), "");
  const std::string text = "Port already in use\r\n";
  std::string words{static_cast<char>(kIac), static_cast<char>(kWill), 1,
                    static_cast<char>(kIac), static_cast<char>(kDo),   0};
  words += text;
  ASSERT_TRUE(testing::SayThenReset(peer_, words));
  peer_ = -1;
  const Bytes block(TransmitSchedule::kFifo, 0x41);
  EXPECT_EQ(line_->Transmit(block), block.size());  // a full batch is sent at once
  EXPECT_EQ(said_,
            std::vector<std::string>{"the connection was reset, saying \"Port already in use\""});
  EXPECT_FALSE(line_->Inputs().dcd);
  std::array<std::uint8_t, 64> buffer{};
  const std::size_t got = line_->Receive(buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got)), text);
}

}  // namespace
}  // namespace vorbex::platform::line
