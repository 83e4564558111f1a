// How the PC connects its serial ports: the I/O bases and IRQ lines of COM1
// to COM4, and the BIOS data area's serial port table that lists them.
#pragma once

#include <array>
#include <cstdint>

namespace vorbex::platform::hw {

inline constexpr int kComPortCount = 4;

struct ComWiring {
  std::uint16_t base;
  int irq;
};

// COM1 and COM3 share IRQ 4, COM2 and COM4 share IRQ 3.
inline constexpr std::array<ComWiring, kComPortCount> kComWiring{{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
}};

// The BIOS serial port table: one word per COM port from 0040:0000, the
// port's base when the BIOS found it at boot, 0 otherwise.
inline constexpr std::uint16_t kBiosSerialTable = 0x0000;

}  // namespace vorbex::platform::hw
