// One 8250/16450/16550 UART: its register file, a receive buffer of one byte
// (or a 16-byte FIFO while the FIFO control register enables it), a bounded
// transmit holding queue, and the interrupt output.
//
// The UART talks only to its LineBackend. Received bytes are taken from the
// backend only while there is room, so a full receive buffer leaves them in
// the host's buffer instead of overrunning. The transmit holding register
// reads empty again only when the backend says the line could have carried
// the byte. The interrupt output is received data available, enabled in the
// interrupt enable register, with OUT2 set; the transmitter, line-status and
// modem-status interrupts are not modelled (the receive interrupt is the
// only one this system uses), and the FIFO trigger level is not either: any
// byte waiting raises the interrupt.
//
// The divisor latch and the line control register start as the device's
// settings and are kept as written; they never change the host line. A
// write to the modem status register has no effect: its bits always reflect
// the line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/hw/UartRegisters.h"
#include "platform/line/LineBackend.h"

namespace vorbex::platform::hw {

class Uart {
 public:
  explicit Uart(std::unique_ptr<line::LineBackend> backend);
  ~Uart();
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Register access at an offset 0-7 from the base, with the side effects a
  // real read or write has.
  std::uint8_t Read(std::uint8_t offset);
  void Write(std::uint8_t offset, std::uint8_t value);
  // The value a read of LSR or MSR would give, without its side effects.
  std::uint8_t PeekStatus(std::uint8_t offset);

  // Serves the line: gives the backend its turn (batched output that is due
  // goes out), takes arrived bytes in while there is room and hands held
  // bytes to the line; notes modem line changes.
  void Serve();

  bool InterruptOutput() const { return interruptOutput_; }
  std::uint64_t NextChangeMicros() { return backend_->NextChangeMicros(); }
  // The program expects `bytes` more received bytes; those already in the
  // receive buffer are not to come from the line any more.
  void ExpectInput(std::size_t bytes) {
    backend_->ExpectInput(bytes > rxCount_ ? bytes - rxCount_ : 0);
  }
  // Bytes in the holding queue go to the line, and the line hands what it
  // holds back to its host (LineBackend::HandOverHeld).
  void HandOverOutput();
  line::LineBackend& Backend() { return *backend_; }

 private:
  std::size_t ReceiveCapacity() const;
  bool FifoEnabled() const { return (fcr_ & UART_FCR_ENABLE) != 0; }
  bool TransmitterEmpty();
  std::uint8_t LineStatus();
  std::uint8_t ModemStatus();
  std::uint8_t InterruptIdentification() const;
  bool ReceivedDataInterrupt() const;
  void TakeArrivedBytes();
  void SendHeldBytes();
  void NoteModemInputs();
  void ClearReceiver();
  // Recomputes the interrupt output from the registers; every register side
  // effect ends here.
  void UpdateInterrupt();

  std::unique_ptr<line::LineBackend> backend_;

  std::uint8_t ier_ = 0;
  std::uint8_t fcr_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 12;
  std::uint8_t lastReceived_ = 0;  // what RBR reads when nothing is waiting

  std::array<std::uint8_t, UART_FIFO_SIZE> rx_{};
  std::size_t rxStart_ = 0;
  std::size_t rxCount_ = 0;

  std::array<std::uint8_t, UART_FIFO_SIZE> tx_{};
  std::size_t txStart_ = 0;
  std::size_t txCount_ = 0;

  line::ModemInputs inputs_;
  std::uint8_t msrDeltas_ = 0;

  bool receiveInterest_ = false;
  bool interruptOutput_ = false;
};

}  // namespace vorbex::platform::hw
