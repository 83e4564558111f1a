/*
 * Sets and reads a terminal's speed by two routes, chosen by whether the rate is in kSpeeds. A
 * listed rate goes through the ordinary termios calls, any other through the arbitrary-rate
 * functions. Reading makes the same choice from the speed constant it finds, so a rate set by
 * either route can be read back.
 */
#include "platform/line/LineSpeed.h"

#include "platform/line/ArbitrarySpeed.h"

namespace vorbex::platform::line {
namespace {

struct SpeedEntry {
  std::uint32_t bitsPerSecond;
  speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

std::optional<speed_t> SpeedConstantOf(std::uint32_t bitsPerSecond) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.bitsPerSecond == bitsPerSecond) return entry.speed;
  }
  return std::nullopt;
}

std::uint32_t BitsPerSecondOf(speed_t speed) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.speed == speed) return entry.bitsPerSecond;
  }
  return 0;
}

bool SetLineSpeed(int fd, std::uint32_t bitsPerSecond) {
  const std::optional<speed_t> constant = SpeedConstantOf(bitsPerSecond);
  // 9600 is in the table and goes on as B9600; 14400 is not, so it leaves here.
  if (!constant) return SetArbitrarySpeed(fd, bitsPerSecond);
  termios settings{};
  // Starting from the current settings keeps the character format and modes, since tcsetattr
  // writes the whole structure.
  if (::tcgetattr(fd, &settings) != 0) return false;
  // An arbitrary rate set before leaves BOTHER in the input speed's field,
  // which cfsetispeed does not touch; cleared, the input follows the output.
  settings.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
  ::cfsetispeed(&settings, *constant);
  ::cfsetospeed(&settings, *constant);
  // TCSANOW applies the speed at once, without waiting for queued output to drain.
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

std::uint32_t ReadLineSpeed(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return 0;
  const speed_t speed = ::cfgetospeed(&settings);
  // B0 has no table entry, so without this check it would be taken for an arbitrary rate below.
  if (speed == B0) return 0;
  const std::uint32_t classic = BitsPerSecondOf(speed);
  // Anything else is an arbitrary rate, which only termios2 tells.
  return classic != 0 ? classic : ReadArbitrarySpeed(fd);
}

}  // namespace vorbex::platform::line
