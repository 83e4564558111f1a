// The table of line speeds, and speeds set and read back on a pseudo-terminal
// made here.
#include "platform/line/LineSpeed.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vorbex::platform::line {
namespace {

TEST(LineSpeed, ClassicRatesMapToTheirConstantsAndBack) {
  const struct {
    std::uint32_t bitsPerSecond;
    speed_t speed;
  } classic[] = {{50, B50},         {300, B300},         {9600, B9600},
                 {38400, B38400},   {57600, B57600},     {115200, B115200},
                 {921600, B921600}, {2500000, B2500000}, {4000000, B4000000}};
  for (const auto& c : classic) {
    EXPECT_EQ(SpeedConstantOf(c.bitsPerSecond), std::optional<speed_t>(c.speed)) << c.bitsPerSecond;
    EXPECT_EQ(BitsPerSecondOf(c.speed), c.bitsPerSecond) << c.bitsPerSecond;
  }
  for (const std::uint32_t other : {0u, 14400u, 250000u, 4000001u}) {
    EXPECT_EQ(SpeedConstantOf(other), std::nullopt) << other;
  }
  EXPECT_EQ(BitsPerSecondOf(B0), 0u);
}

TEST(LineSpeed, AnyRateIsSetAndReadBackOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Classic and arbitrary rates in turn, so that each kind replaces the other.
  for (const std::uint32_t rate : {14400u, 9600u, 250000u, 2500000u, 1u, 115200u, 3333333u}) {
    EXPECT_TRUE(SetLineSpeed(slave, rate)) << rate;
    EXPECT_EQ(ReadLineSpeed(slave), rate);
    EXPECT_EQ(ReadLineSpeed(master), rate) << "a pty pair shares its settings";
  }
  EXPECT_EQ(ReadLineSpeed(-1), 0u);
  EXPECT_FALSE(SetLineSpeed(-1, 14400));
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace vorbex::platform::line
