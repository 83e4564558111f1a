#include "platform/hw/BiosDataArea.h"

namespace vorbex::platform::hw {

std::uint32_t TicksSinceMidnight(std::uint64_t microsSinceMidnight) {
  // Whole timer interrupts since midnight; fits in 64 bits for any time of
  // day (86400e6 * 1193182 < 2^64).
  const std::uint64_t ticks =
      microsSinceMidnight * kPitClockHz / (kTicksPerTimerInterrupt * 1'000'000);
  return static_cast<std::uint32_t>(ticks);
}

BiosDataArea::BiosDataArea() {
  bytes_[kBiosVideoMode] = 3;
  bytes_[kBiosScreenColumns] = 80;
  bytes_[kBiosScreenRows] = 24;
}

std::uint8_t BiosDataArea::ReadByte(std::uint16_t offset, std::uint64_t microsSinceMidnight) const {
  if (offset >= bytes_.size()) return 0;
  if (offset >= kBiosTickCount && offset < kBiosTickCount + 4) {
    const std::uint32_t ticks = TicksSinceMidnight(microsSinceMidnight);
    return static_cast<std::uint8_t>(ticks >> (8 * (offset - kBiosTickCount)));
  }
  return bytes_[offset];
}

void BiosDataArea::WriteByte(std::uint16_t offset, std::uint8_t value) {
  // The tick count follows the clock; writes to it are not kept.
  if (offset >= bytes_.size()) return;
  if (offset >= kBiosTickCount && offset < kBiosTickCount + 4) return;
  bytes_[offset] = value;
}

void BiosDataArea::WriteWord(std::uint16_t offset, std::uint16_t value) {
  WriteByte(offset, static_cast<std::uint8_t>(value & 0xFF));
  WriteByte(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace vorbex::platform::hw
