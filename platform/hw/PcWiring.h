// How the PC wires its serial ports to the processor, for the machine model
// and the program alike (platform/Hardware.h publishes it): the I/O bases
// and IRQ lines of COM1 to COM4, the ports of the master 8259 with the
// command bytes the program writes to it, and the vector each IRQ runs.
#pragma once

#include <array>
#include <cstdint>

namespace vorbex::platform::hw {

inline constexpr int kComPortCount = 4;

struct ComWiring {
  std::uint16_t base;
  std::uint8_t irq;
};

// COM1 and COM3 share IRQ 4, COM2 and COM4 share IRQ 3.
inline constexpr std::array<ComWiring, kComPortCount> kComWiring{{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
}};

// The master 8259: OCW2 and OCW3 go to the command port, the interrupt mask
// is read and written at the data port.
inline constexpr std::uint16_t kPicCommandPort = 0x20;
inline constexpr std::uint16_t kPicDataPort = 0x21;
inline constexpr std::uint8_t kPicVectorBase = 0x08;  // IRQ n runs vector 8 + n

inline constexpr std::uint8_t kPicNonSpecificEoi = 0x20;
inline constexpr std::uint8_t kPicSpecificEoi = 0x60;  // | IRQ number
inline constexpr std::uint8_t kPicReadIrr = 0x0A;
inline constexpr std::uint8_t kPicReadIsr = 0x0B;

}  // namespace vorbex::platform::hw
