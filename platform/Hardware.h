// The PC hardware operations: I/O ports with a UART per COM port and the
// master 8259 behind them, the processor's interrupt flag, interrupt
// vectors, and the BIOS data area at segment 0x40.
//
// Interrupts are delivered on the main thread at platform calls (port
// reads and writes, DelayMs, EnableInterrupts). A vector's handler runs only
// while the processor's interrupts are enabled, the IRQ is unmasked at the
// 8259 and not in service.
#pragma once

#include <cstdint>

namespace vorbex::platform {

std::uint8_t InPort(std::uint16_t port);
void OutPort(std::uint16_t port, std::uint8_t value);

void DisableInterrupts();
void EnableInterrupts();

// An interrupt vector: the handler a hardware interrupt runs. A default
// (empty) vector stands for whatever the machine had installed.
using InterruptHandler = void (*)();
struct InterruptVector {
  InterruptHandler handler = nullptr;
  std::uint16_t segment = 0;  // the machine's own vectors carry an address instead
  std::uint16_t offset = 0;
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};
InterruptVector GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, InterruptVector vector);

// BIOS data area, offsets within segment 0x40.
inline constexpr std::uint16_t kBiosCom3Base = 0x0004;
inline constexpr std::uint16_t kBiosCom4Base = 0x0006;
inline constexpr std::uint16_t kBiosVideoMode = 0x0049;
inline constexpr std::uint16_t kBiosTickCount = 0x006C;
std::uint8_t ReadBiosByte(std::uint16_t offset);
std::uint16_t ReadBiosWord(std::uint16_t offset);
void WriteBiosWord(std::uint16_t offset, std::uint16_t value);

}  // namespace vorbex::platform
