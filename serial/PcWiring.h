// The PC's serial wiring as the program sees it: the four COM ports'
// bases and IRQs, the UART register offsets and the status bits that the
// serial layer uses.
#pragma once

#include <cstdint>

namespace vorbex::serial {

inline constexpr std::uint16_t kCom1Base = 0x3F8;
inline constexpr std::uint16_t kCom2Base = 0x2F8;
inline constexpr std::uint16_t kCom3Base = 0x3E8;
inline constexpr std::uint16_t kCom4Base = 0x2E8;
inline constexpr std::uint8_t kIrqOfCom1And3 = 4;
inline constexpr std::uint8_t kIrqOfCom2And4 = 3;

// The BIOS table words for COM3 and COM4 hold these while a port is open,
// whichever port is in use.
inline constexpr std::uint16_t kBiosCom3Value = kCom3Base;
inline constexpr std::uint16_t kBiosCom4Value = kCom4Base;

// An IRQ of the master 8259 arrives on interrupt vector IRQ + 8.
inline constexpr std::uint8_t kFirstIrqVector = 8;

// UART registers, offsets from the port base.
inline constexpr std::uint16_t kUartData = 0;             // receive buffer / transmit holding
inline constexpr std::uint16_t kUartInterruptEnable = 1;
inline constexpr std::uint16_t kUartFifoControl = 2;      // interrupt identification when read
inline constexpr std::uint16_t kUartLineControl = 3;
inline constexpr std::uint16_t kUartModemControl = 4;
inline constexpr std::uint16_t kUartLineStatus = 5;
inline constexpr std::uint16_t kUartModemStatus = 6;

// Values written when the port is opened and restored.
inline constexpr std::uint8_t kModemControlDtrRtsOut2 = 0x0B;
inline constexpr std::uint8_t kEnableReceivedData = 0x01;
inline constexpr std::uint8_t kModemStatusOpenValue = 0x80;
inline constexpr std::uint8_t kFifoOnClearTrigger4 = 0x47;
inline constexpr std::uint8_t kFifoOffClearTrigger4 = 0x46;

// Line control bit 7 (DLAB): offsets 0 and 1 reach the divisor latch; the
// latch holds 115200 divided by the line's bits per second.
inline constexpr std::uint8_t kLineControlDlab = 0x80;
inline constexpr std::uint32_t kDivisorClockBps = 115200;

// Status bits.
inline constexpr std::uint8_t kModemStatusDcd = 0x80;
inline constexpr std::uint8_t kModemStatusCts = 0x10;
inline constexpr std::uint8_t kLineStatusThre = 0x20;

}  // namespace vorbex::serial
