// A real COM port pair: VORBEX_TEST_COM_PAIR names two ports joined by a
// cable (tools/test-windows.sh maps COM3 and COM4 to the ends of a
// nullmodem cable in wine's registry). Bytes go through the two lines as
// the machine drives them: read only as far as the driver reports them
// waiting, in order, none lost. Without the variable there is no cable to use
// and the tests are skipped.
#include "platform/win/Win32CommPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/ComPortLine.h"
#include "platform/win/WinEnvironment.h"

namespace vorbex::platform::win {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PortPair {
  std::string first;
  std::string second;
};

std::optional<PortPair> CablePorts() {
  const char* value = std::getenv("VORBEX_TEST_COM_PAIR");
  if (value == nullptr) return std::nullopt;
  const std::string pair = value;
  const std::size_t comma = pair.find(',');
  if (comma == std::string::npos) return std::nullopt;
  return PortPair{"\\\\.\\" + pair.substr(0, comma), "\\\\.\\" + pair.substr(comma + 1)};
}

class CablePortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = CablePorts();
    if (!ports_) GTEST_SKIP() << "VORBEX_TEST_COM_PAIR names no cable";
    InstallEnvironment(&environment_);
  }
  void TearDown() override { InstallEnvironment(nullptr); }

  std::unique_ptr<Win32CommPort> Open(const std::string& path) {
    std::string failure;
    auto port = Win32CommPort::Open(path, failure);
    EXPECT_NE(port, nullptr) << path << ": " << failure;
    return port;
  }

  std::optional<PortPair> ports_;
  WinEnvironment environment_;
};

TEST_F(CablePortsTest, AMissingPortSaysSo) {
  std::string failure;
  EXPECT_EQ(Win32CommPort::Open("\\\\.\\COM99", failure), nullptr);
  EXPECT_EQ(failure, "no such device");
}

TEST_F(CablePortsTest, BytesCrossTheCableThroughTwoLinesInOrderAndWhole) {
  auto sendPort = Open(ports_->first);
  auto receivePort = Open(ports_->second);
  ASSERT_TRUE(sendPort && receivePort);
  // The port keeps the speed it has: the cable set its ends to its own.
  EXPECT_GT(sendPort->Settings().bitsPerSecond, 0u);
  ComPortLine sender(std::move(sendPort), false);
  ComPortLine receiver(std::move(receivePort), false);
  receiver.SetReceiveInterest(true);
  EXPECT_TRUE(sender.Inputs().dcd);
  EXPECT_TRUE(receiver.Inputs().cts);

  Bytes sent(8192);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  Bytes received;
  std::size_t offered = 0;
  const std::uint64_t giveUp = environment_.NowMicros() + 30'000'000;
  while (received.size() < sent.size() && environment_.NowMicros() < giveUp) {
    while (offered < sent.size() && sender.CanAccept())
      offered += sender.Transmit(std::span(sent).subspan(offered, 1));
    sender.Note(line::ProgramMoment::AboutToWait);
    std::array<std::uint8_t, 16> room{};
    while (const std::size_t got = receiver.Receive(room))
      received.insert(received.end(), room.begin(), room.begin() + got);
    std::uint64_t next = environment_.NowMicros() + 2000;
    for (const std::uint64_t change : {sender.NextChangeMicros(), receiver.NextChangeMicros()})
      if (change != 0) next = std::min(next, change);
    environment_.WaitUntil(next);
    receiver.Note(line::ProgramMoment::WokenEarly);
  }
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(sender.Failed());
  EXPECT_FALSE(receiver.Failed());
}

}  // namespace
}  // namespace vorbex::platform::win
