/*
 * Turns register reads and writes into the movement of bytes between two ring buffers and the line
 * backend. Received bytes go from the backend into rx_ and out through RBR; written ones go from
 * THR into tx_ and on to the backend. A register access takes its own effect first, then
 * UpdateInterrupt derives the interrupt output and the receive interest from the result. No thread
 * or timer runs here, so arrivals and a line that has become free are noticed only when a register
 * access, Serve or HandOverOutput asks the backend.
 */
#include "platform/hw/Uart.h"

#include <algorithm>

namespace vorbex::platform::hw {
namespace {

// The bits the chip has in these registers; the upper ones read as 0.
constexpr std::uint8_t kInterruptEnableBits =
    UART_IER_RDI | UART_IER_THRI | UART_IER_RLSI | UART_IER_MSI;
constexpr std::uint8_t kModemControlBits =
    UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT1 | UART_MCR_OUT2 | UART_MCR_LOOP;

// The line control register's bits 0 to 5 for a character format.
std::uint8_t LineControlOf(const line::CharacterFormat& format) {
  // A count outside 5 to 7 keeps the 8-bit word length. For 7 data bits, even parity and one stop
  // bit the result is 0x02 | 0x08 | 0x10 = 0x1A.
  std::uint8_t lcr = UART_LCR_WLEN8;
  switch (format.dataBits) {
    case 5: lcr = UART_LCR_WLEN5; break;
    case 6: lcr = UART_LCR_WLEN6; break;
    case 7: lcr = UART_LCR_WLEN7; break;
    default: break;
  }
  if (format.stopBits == 2) lcr |= UART_LCR_STOP;
  if (format.parity != line::Parity::None) lcr |= UART_LCR_PARITY;
  if (format.parity == line::Parity::Even) lcr |= UART_LCR_EPAR;
  return lcr;
}

}  // namespace

Uart::Uart(std::unique_ptr<line::LineBackend> backend) : backend_(std::move(backend)) {
  const line::LineSettings settings = backend_->Settings();
  lcr_ = LineControlOf(settings.format);
  // A speed of 0 would divide by zero, so it counts as 1, whose quotient 115200 is then clamped to
  // 0xFFFF. 2400 bit/s gives 48; a speed above 115200 gives 0, raised to 1.
  const std::uint32_t bps = std::max<std::uint32_t>(settings.bitsPerSecond, 1);
  divisor_ =
      static_cast<std::uint16_t>(std::clamp<std::uint32_t>(UART_DIVISOR_BASE / bps, 1, 0xFFFF));
  // The inputs at this moment are the baseline, so a line that is already on does not show as a
  // change in the first MSR read.
  inputs_ = backend_->Inputs();
  // receiveInterest_ starts false while the empty buffer has room, so this call makes the first
  // SetReceiveInterest(true).
  UpdateInterrupt();
}

Uart::~Uart() = default;

std::size_t Uart::ReceiveCapacity() const { return FifoEnabled() ? UART_FIFO_SIZE : 1; }

std::uint8_t Uart::Read(std::uint8_t offset) {
  const bool dlab = (lcr_ & UART_LCR_DLAB) != 0;
  std::uint8_t value = 0xFF;
  switch (offset) {
    case UART_RBR:
      if (dlab) {
        value = static_cast<std::uint8_t>(divisor_ & 0xFF);
      } else {
        if (rxCount_ > 0) {
          lastReceived_ = rx_[rxStart_];
          rxStart_ = (rxStart_ + 1) % rx_.size();
          --rxCount_;
        }
        value = lastReceived_;
        // The freed place is refilled at once, so without the FIFO successive reads can fetch
        // several waiting bytes with no Serve between them.
        TakeArrivedBytes();
      }
      break;
    case UART_IER: value = dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_; break;
    case UART_IIR: value = InterruptIdentification(); break;
    case UART_LCR: value = lcr_; break;
    case UART_MCR: value = mcr_; break;
    case UART_LSR: value = LineStatus(); break;
    case UART_MSR:
      // The status must be built before the deltas are cleared, or changes not yet reported would
      // be lost.
      value = ModemStatus();
      msrDeltas_ = 0;
      break;
    case UART_SCR: value = scr_; break;
    default: break;
  }
  UpdateInterrupt();
  return value;
}

void Uart::Write(std::uint8_t offset, std::uint8_t value) {
  const bool dlab = (lcr_ & UART_LCR_DLAB) != 0;
  switch (offset) {
    case UART_THR:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else if (txCount_ < (FifoEnabled() ? tx_.size() : 1)) {
        // The ring wraps at 16 even without the FIFO, so bytes still held when the FIFO is turned
        // off keep their places and go out in order.
        tx_[(txStart_ + txCount_) % tx_.size()] = value;
        ++txCount_;
        SendHeldBytes();
      }
      // A byte written while the holding register is full is lost, as on the
      // chip; the program always waits for THRE first.
      break;
    case UART_IER:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        ier_ = static_cast<std::uint8_t>(value & kInterruptEnableBits);
      }
      break;
    case UART_FCR: {
      const bool enableChanges = ((fcr_ ^ value) & UART_FCR_ENABLE) != 0;
      // Changing the enable bit empties the receive FIFO, as clearing it
      // does. Bytes already written for sending are never thrown away.
      if (enableChanges || (value & UART_FCR_CLEAR_RCVR) != 0) ClearReceiver();
      // The clear bits act once and are not kept: 0x47 is stored as 0x41. This must precede
      // TakeArrivedBytes, which takes its capacity from fcr_.
      fcr_ = static_cast<std::uint8_t>(value & ~(UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT));
      TakeArrivedBytes();
      break;
    }
    case UART_LCR: lcr_ = value; break;
    case UART_MCR:
      mcr_ = static_cast<std::uint8_t>(value & kModemControlBits);
      backend_->SetOutputs((mcr_ & UART_MCR_DTR) != 0, (mcr_ & UART_MCR_RTS) != 0);
      break;
    case UART_MSR:
      // Read-only on the chip; the status always reflects the line.
      break;
    case UART_SCR: scr_ = value; break;
    default: break;
  }
  UpdateInterrupt();
}

// A peek at MSR may add new changes to msrDeltas_ but does not clear them, so the next real read
// still reports them.
std::uint8_t Uart::PeekStatus(std::uint8_t offset) {
  if (offset == UART_LSR) return LineStatus();
  if (offset == UART_MSR) return ModemStatus();
  return 0xFF;
}

void Uart::Serve() {
  backend_->Note(line::ProgramMoment::Serving);
  TakeArrivedBytes();
  SendHeldBytes();
  NoteModemInputs();
  UpdateInterrupt();
}

void Uart::HandOverOutput() {
  // The queue is emptied into the backend first, or its bytes would miss the handover. What the
  // backend cannot accept stays queued.
  SendHeldBytes();
  backend_->HandOverHeld();
}

// An empty queue is not enough: the last byte may still occupy the line.
bool Uart::TransmitterEmpty() { return txCount_ == 0 && backend_->CanAccept(); }

std::uint8_t Uart::LineStatus() {
  std::uint8_t lsr = 0;
  if (rxCount_ > 0) lsr |= UART_LSR_DR;
  if (TransmitterEmpty()) lsr |= UART_LSR_THRE | UART_LSR_TEMT;
  return lsr;
}

std::uint8_t Uart::ModemStatus() {
  NoteModemInputs();
  std::uint8_t msr = msrDeltas_;
  if (inputs_.cts) msr |= UART_MSR_CTS;
  if (inputs_.dsr) msr |= UART_MSR_DSR;
  if (inputs_.ri) msr |= UART_MSR_RI;
  if (inputs_.dcd) msr |= UART_MSR_DCD;
  return msr;
}

// OUT2 plays no part here, so a pending interrupt is identified even while the output is off. With
// the FIFO on, the values are 0xC4 and 0xC1.
std::uint8_t Uart::InterruptIdentification() const {
  std::uint8_t iir = ReceivedDataInterrupt() ? UART_IIR_RDI : UART_IIR_NO_INT;
  if (FifoEnabled()) iir |= UART_IIR_FIFO_ON;
  return iir;
}

bool Uart::ReceivedDataInterrupt() const { return rxCount_ > 0 && (ier_ & UART_IER_RDI) != 0; }

void Uart::TakeArrivedBytes() {
  const std::size_t capacity = ReceiveCapacity();
  while (rxCount_ < capacity) {
    // Fill the contiguous free stretch of the ring.
    const std::size_t end = (rxStart_ + rxCount_) % rx_.size();
    // With the FIFO on, rxStart_ 10 and rxCount_ 4, the first pass offers 2 places at index 14 and
    // the second 10 at index 0.
    const std::size_t room = std::min(capacity - rxCount_, rx_.size() - end);
    const std::size_t got = backend_->Receive(std::span<std::uint8_t>(rx_.data() + end, room));
    rxCount_ += got;
    if (got < room) break;
  }
}

void Uart::SendHeldBytes() {
  while (txCount_ > 0 && backend_->CanAccept()) {
    // One byte at a time, so CanAccept is asked again for each. A byte the backend refuses stays
    // at the front, and the break keeps the loop from spinning.
    if (backend_->Transmit(std::span<const std::uint8_t>(&tx_[txStart_], 1)) == 0) break;
    txStart_ = (txStart_ + 1) % tx_.size();
    --txCount_;
  }
}

// Changes accumulate until MSR is read, so a line that went off and on across two calls still
// shows its delta; one that did so between calls goes unnoticed.
void Uart::NoteModemInputs() {
  const line::ModemInputs now = backend_->Inputs();
  if (now.cts != inputs_.cts) msrDeltas_ |= UART_MSR_DCTS;
  if (now.dsr != inputs_.dsr) msrDeltas_ |= UART_MSR_DDSR;
  if (inputs_.ri && !now.ri) msrDeltas_ |= UART_MSR_TERI;
  if (now.dcd != inputs_.dcd) msrDeltas_ |= UART_MSR_DDCD;
  inputs_ = now;
}

void Uart::ClearReceiver() {
  rxStart_ = 0;
  rxCount_ = 0;
}

void Uart::UpdateInterrupt() {
  interruptOutput_ = ReceivedDataInterrupt() && (mcr_ & UART_MCR_OUT2) != 0;
  const bool wanted = rxCount_ < ReceiveCapacity();
  // The backend hears only of changes: without the FIFO, one byte taken in withdraws the interest
  // and reading it, with none behind it, restores it.
  if (wanted != receiveInterest_) {
    receiveInterest_ = wanted;
    backend_->SetReceiveInterest(wanted);
  }
}

}  // namespace vorbex::platform::hw
