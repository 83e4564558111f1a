// Register offsets and bits of the 8250/16450/16550 UART, with their
// datasheet meaning. Offsets are from the port's base address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorbex::platform::hw {

// Offsets. With DLAB (line control bit 7) set, offsets 0 and 1 reach the
// divisor latch instead of the data and interrupt enable registers.
inline constexpr std::uint8_t UART_RBR = 0;  // receive buffer (read)
inline constexpr std::uint8_t UART_THR = 0;  // transmit holding (write)
inline constexpr std::uint8_t UART_DLL = 0;  // divisor latch low (DLAB = 1)
inline constexpr std::uint8_t UART_IER = 1;  // interrupt enable
inline constexpr std::uint8_t UART_DLM = 1;  // divisor latch high (DLAB = 1)
inline constexpr std::uint8_t UART_IIR = 2;  // interrupt identification (read)
inline constexpr std::uint8_t UART_FCR = 2;  // FIFO control (write)
inline constexpr std::uint8_t UART_LCR = 3;  // line control
inline constexpr std::uint8_t UART_MCR = 4;  // modem control
inline constexpr std::uint8_t UART_LSR = 5;  // line status
inline constexpr std::uint8_t UART_MSR = 6;  // modem status
inline constexpr std::uint8_t UART_SCR = 7;  // scratch
inline constexpr std::uint8_t UART_REGISTER_COUNT = 8;

// Interrupt enable.
inline constexpr std::uint8_t UART_IER_RDI = 0x01;   // received data available
inline constexpr std::uint8_t UART_IER_THRI = 0x02;  // transmit holding register empty
inline constexpr std::uint8_t UART_IER_RLSI = 0x04;  // receiver line status
inline constexpr std::uint8_t UART_IER_MSI = 0x08;   // modem status

// Interrupt identification.
inline constexpr std::uint8_t UART_IIR_NO_INT = 0x01;   // no interrupt pending
inline constexpr std::uint8_t UART_IIR_RDI = 0x04;      // received data available
inline constexpr std::uint8_t UART_IIR_FIFO_ON = 0xC0;  // both bits set while the FIFOs are enabled

// FIFO control.
inline constexpr std::uint8_t UART_FCR_ENABLE = 0x01;
inline constexpr std::uint8_t UART_FCR_CLEAR_RCVR = 0x02;
inline constexpr std::uint8_t UART_FCR_CLEAR_XMIT = 0x04;
inline constexpr std::uint8_t UART_FCR_TRIGGER_4 = 0x40;  // receive interrupt at 4 bytes

// Line control: the character format in bits 0 to 5.
inline constexpr std::uint8_t UART_LCR_WLEN5 = 0x00;  // word length: 5 data bits
inline constexpr std::uint8_t UART_LCR_WLEN6 = 0x01;
inline constexpr std::uint8_t UART_LCR_WLEN7 = 0x02;
inline constexpr std::uint8_t UART_LCR_WLEN8 = 0x03;
inline constexpr std::uint8_t UART_LCR_STOP = 0x04;    // two stop bits (1.5 with 5 data bits)
inline constexpr std::uint8_t UART_LCR_PARITY = 0x08;  // parity bit sent and checked
inline constexpr std::uint8_t UART_LCR_EPAR = 0x10;    // even parity (with UART_LCR_PARITY)
inline constexpr std::uint8_t UART_LCR_DLAB = 0x80;    // divisor latch access

// Modem control.
inline constexpr std::uint8_t UART_MCR_DTR = 0x01;
inline constexpr std::uint8_t UART_MCR_RTS = 0x02;
inline constexpr std::uint8_t UART_MCR_OUT1 = 0x04;
inline constexpr std::uint8_t UART_MCR_OUT2 = 0x08;  // gates the interrupt output onto the IRQ line
inline constexpr std::uint8_t UART_MCR_LOOP = 0x10;

// Line status.
inline constexpr std::uint8_t UART_LSR_DR = 0x01;    // receiver data ready
inline constexpr std::uint8_t UART_LSR_THRE = 0x20;  // transmit holding register empty
inline constexpr std::uint8_t UART_LSR_TEMT = 0x40;  // transmitter empty

// Modem status.
inline constexpr std::uint8_t UART_MSR_DCTS = 0x01;  // CTS changed since the last read
inline constexpr std::uint8_t UART_MSR_DDSR = 0x02;  // DSR changed
inline constexpr std::uint8_t UART_MSR_TERI = 0x04;  // ring indicator went off
inline constexpr std::uint8_t UART_MSR_DDCD = 0x08;  // DCD changed
inline constexpr std::uint8_t UART_MSR_CTS = 0x10;
inline constexpr std::uint8_t UART_MSR_DSR = 0x20;
inline constexpr std::uint8_t UART_MSR_RI = 0x40;
inline constexpr std::uint8_t UART_MSR_DCD = 0x80;
inline constexpr std::uint8_t UART_MSR_DELTAS = 0x0F;

// The divisor latch counts in units of the 1.8432 MHz clock / 16.
inline constexpr std::uint32_t UART_DIVISOR_BASE = 115200;

inline constexpr std::size_t UART_FIFO_SIZE = 16;

}  // namespace vorbex::platform::hw
