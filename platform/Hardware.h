// The PC hardware operations: I/O ports with a UART per COM port and the
// master 8259 behind them, the processor's interrupt flag, interrupt
// vectors, and the BIOS data area at segment 0x40.
//
// Interrupts are delivered on the main thread at platform calls (port
// reads and writes, DelayMs, EnableInterrupts). A vector's handler runs only
// while the processor's interrupts are enabled, the IRQ is unmasked at the
// 8259 and not in service.
//
// The program programs the same chips the model implements, so their
// wiring (platform/hw/PcWiring.h) and the UART's registers
// (platform/hw/UartRegisters.h) are part of this interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/hw/PcWiring.h"
#include "platform/hw/UartRegisters.h"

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
// The program expects `bytes` more bytes at the UART at `portBase`, back to
// back (the rest of a frame; 0 ends the run). Only a hint for the host:
// a wait for those bytes may last until several of them have come instead
// of ending at each one. What the program reads, and when the last byte
// reaches it, do not change.
void ExpectInput(std::uint16_t portBase, std::size_t bytes);
// The program has written a whole answer to the UART at `portBase`, one
// the far side waits for, and turns to other work: what the host's line
// holds back for batching goes out now instead of at the next wait. Only
// a hint for the host, as ExpectInput is: the bytes and their order on
// the line do not change.
void HandOverOutput(std::uint16_t portBase);

// Whether the host's setting for the line behind COM `comNumber` (1 to 4)
// can be used: false when it is refused (an unknown option, a malformed
// speed, a speed for a device that has its own), after one line on
// standard error that says why. The run asks before it touches the port.
bool PortSettingAccepted(int comNumber);

InterruptVector GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, InterruptVector vector);

// BIOS data area, offsets within segment 0x40. The serial port table holds
// one word per COM port, the port's base when the BIOS found it at boot,
// 0 otherwise.
inline constexpr std::uint16_t kBiosSerialTable = 0x0000;
inline constexpr std::uint16_t kBiosCom3Base = kBiosSerialTable + 4;
inline constexpr std::uint16_t kBiosCom4Base = kBiosSerialTable + 6;
inline constexpr std::uint16_t kBiosVideoMode = 0x0049;
inline constexpr std::uint16_t kBiosScreenColumns = 0x004A;
inline constexpr std::uint16_t kBiosTickCount = 0x006C;   // 32-bit, little-endian
inline constexpr std::uint16_t kBiosScreenRows = 0x0084;  // rows minus one
std::uint8_t ReadBiosByte(std::uint16_t offset);
std::uint16_t ReadBiosWord(std::uint16_t offset);
void WriteBiosWord(std::uint16_t offset, std::uint16_t value);

}  // namespace vorbex::platform
