// The BIOS data area at segment 0x40: plain memory, except the timer tick
// count at 0040:006C, which is worked out from the local time of day at
// every read.
//
// The PC's timer interrupt comes 1193182 / 65536 times a second (about
// 18.2065) and the BIOS counts those ticks since midnight, about 0x1800B0
// of them in a day, then starts again from 0. Deriving the count from the
// microseconds since local midnight gives the same rate, the same wrap of
// the low word (every hour or so) and the same reset at midnight.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Hardware.h"  // the offsets of the fields

namespace vorbex::platform::hw {

inline constexpr std::uint64_t kPitClockHz = 1193182;
inline constexpr std::uint64_t kTicksPerTimerInterrupt = 65536;

// Ticks of the BIOS count at a time of day.
std::uint32_t TicksSinceMidnight(std::uint64_t microsSinceMidnight);

class BiosDataArea {
 public:
  BiosDataArea();

  // `microsSinceMidnight` is the local time of day, for the tick count.
  std::uint8_t ReadByte(std::uint16_t offset, std::uint64_t microsSinceMidnight) const;
  void WriteByte(std::uint16_t offset, std::uint8_t value);
  void WriteWord(std::uint16_t offset, std::uint16_t value);

 private:
  std::array<std::uint8_t, 256> bytes_{};
};

}  // namespace vorbex::platform::hw
