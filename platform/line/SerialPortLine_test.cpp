// The serial-port backend when its device goes away (a USB adapter
// unplugged): driven over a pseudo-terminal whose master is closed, which
// hangs the slave up as an unplugged adapter's tty is, with the modem
// lines of a double that keeps change counters.
#include "platform/line/SerialPortLine.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/sim/SimEnvironment.h"

namespace vorbex::platform::line {
namespace {

// What the double's driver sees: the device there or gone, and its carrier.
struct Adapter {
  bool present = true;
  bool carrier = true;
};

// The lines of `adapter`, none readable once it has gone; a carrier
// change moves the DCD counter, as a driver's would.
class AdapterLines final : public ModemLineSource {
 public:
  explicit AdapterLines(const Adapter& adapter) : adapter_(adapter) {}
  bool ReadLines(int& lines) override {
    if (!adapter_.present) return false;
    lines = TIOCM_CTS | TIOCM_DSR | (adapter_.carrier ? TIOCM_CAR : 0);
    return true;
  }
  bool ReadCounters(ModemCounters& counters) override {
    if (!adapter_.present) return false;
    counters = ModemCounters{adapter_.carrier ? 0 : 1, 0, 0, 0};
    return true;
  }

 private:
  const Adapter& adapter_;
};

class SerialPortGoneTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    InstallEnvironment(&env_);
    std::array<char, 128> name{};
    ASSERT_EQ(::openpty(&master_, &slave_, name.data(), nullptr, nullptr), 0);
    std::string failure;
    auto device = TerminalDevice::Open(name.data(), failure);
    ASSERT_NE(device, nullptr) << failure;
    line_ = std::make_unique<SerialPortLine>(std::move(device), GetParam(),
                                             std::make_unique<AdapterLines>(adapter_));
    line_->ReportGoneTo([this](const std::string& text) { reports_.push_back(text); });
  }
  void TearDown() override {
    line_.reset();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
    InstallEnvironment(nullptr);
  }
  void Unplug() {
    adapter_.present = false;
    ::close(master_);
    master_ = -1;
    // Past the age at which the counters are looked at again.
    env_.WaitUntil(env_.NowMicros() + 1000);
  }
  // Reads until the hang-up shows (the kernel hands the close over at once;
  // the bound only keeps a failing test from hanging).
  void ReadUntilHungUp() {
    std::array<std::uint8_t, 16> buffer{};
    for (int tries = 0; tries < 100 && line_->Inputs().dcd; ++tries) {
      line_->Receive(buffer);
      pollfd entry{slave_, POLLIN, 0};
      ::poll(&entry, 1, 10);
    }
  }

  sim::SimEnvironment env_;
  int master_ = -1;
  int slave_ = -1;
  Adapter adapter_;
  std::unique_ptr<SerialPortLine> line_;
  std::vector<std::string> reports_;
};

// A port without carrier wires (clocal) or with them: once its device has
// hung up, its lines are off for good and the report comes once.
TEST_P(SerialPortGoneTest, HungUpDeviceReadsAsNoCarrierAndIsReportedOnce) {
  EXPECT_EQ(line_->Inputs(), (ModemInputs{true, true, true, false}));
  Unplug();
  ReadUntilHungUp();
  EXPECT_EQ(line_->Inputs(), ModemInputs{});
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(line_->Receive(buffer), 0u);
  EXPECT_EQ(line_->Inputs(), ModemInputs{});
  EXPECT_EQ(reports_, std::vector<std::string>{SerialPortLine::kGone});
}

INSTANTIATE_TEST_SUITE_P(ClocalOrNot, SerialPortGoneTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Clocal" : "ModemLines"; });

using SerialPortLinesGoneTest = SerialPortGoneTest;

// Without clocal the loss shows in the lines before anything is read: the
// lines that can no longer be read are checked against the descriptor.
TEST_P(SerialPortLinesGoneTest, LinesThatCannotBeReadFindTheHangUp) {
  Unplug();
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_EQ(reports_, std::vector<std::string>{SerialPortLine::kGone});
}

// A carrier that drops on a port still there is only that.
TEST_P(SerialPortLinesGoneTest, CarrierDropIsNoDeviceGone) {
  adapter_.carrier = false;
  env_.WaitUntil(env_.NowMicros() + 1000);
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_TRUE(reports_.empty());
}

INSTANTIATE_TEST_SUITE_P(WithModemLines, SerialPortLinesGoneTest, ::testing::Values(false));

}  // namespace
}  // namespace vorbex::platform::line
