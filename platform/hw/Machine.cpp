#include "platform/hw/Machine.h"

#include <algorithm>

#include "platform/Environment.h"

namespace vorbex::platform::hw {

namespace {

// A handler that never acknowledges its interrupt could otherwise keep one
// Serve() call busy for ever; real bursts are far shorter.
constexpr int kMaxDeliveriesPerService = 8192;

// Serving the devices (arrived bytes, output that is due, the modem lines)
// costs more than the register access it comes with, and in a burst of
// accesses a fraction of a microsecond apart the outside world changes only
// with time: the machine serves them at every few accesses, and always at a
// pause and after a wait.
constexpr int kAccessesPerServe = 4;

bool IsStatusOffset(std::uint8_t offset) { return offset == UART_LSR || offset == UART_MSR; }

// The PollWatch's number for a UART's status register.
std::size_t StatusRegister(int com, std::uint8_t offset) {
  return static_cast<std::size_t>(2 * com + (offset == UART_LSR ? 0 : 1));
}

}  // namespace

Machine::Machine(line::LineProvider& lines) : lines_(lines) {
  vectors_.fill(kMachineVector);
  for (int com = 0; com < kComPortCount; ++com) {
    const std::uint16_t base = lines_.Present(com + 1) ? kComWiring[com].base : 0;
    bios_.WriteWord(static_cast<std::uint16_t>(kBiosSerialTable + 2 * com), base);
  }
}

Machine::~Machine() = default;

Machine::Decoded Machine::Decode(std::uint16_t port) {
  for (int com = 0; com < kComPortCount; ++com) {
    const std::uint16_t base = kComWiring[com].base;
    if (port >= base && port < base + UART_REGISTER_COUNT) {
      return {com, static_cast<std::uint8_t>(port - base)};
    }
  }
  return {-1, 0};
}

Uart& Machine::UartOf(int com) {
  if (!uarts_[com]) {
    uarts_[com] = std::make_unique<Uart>(lines_.Open(com + 1));
    uarts_[com]->Serve();
  }
  return *uarts_[com];
}

void Machine::CloseLines() {
  for (auto& uart : uarts_) uart.reset();
}

void Machine::NoteOtherWork() {
  pauses_.NoteOtherWork();
  polls_.NoteOtherWork();
}

void Machine::Tell(tuning::ProgramMoment moment) {
  switch (moment) {
    case tuning::ProgramMoment::Busy: NoteOtherWork(); break;
    case tuning::ProgramMoment::AboutToWait:
      // Said by a service before a blocking host call, or by a pause before
      // it flushes the screen: the machine's own wait, if one follows,
      // readies the lines for it.
      polls_.NoteOtherWork();
      for (auto& uart : uarts_) {
        if (uart) uart->HandOverOutput();
      }
      break;
    case tuning::ProgramMoment::Serving:
    case tuning::ProgramMoment::WokenEarly:
    case tuning::ProgramMoment::SleptOut: TellLines(moment); break;
  }
}

std::uint8_t Machine::In(std::uint16_t port) {
  ServeAccess();
  std::uint8_t value = 0xFF;
  const Decoded where = Decode(port);
  const bool status = where.com >= 0 && IsStatusOffset(where.offset);
  if (status) {
    pauses_.NoteLineTested();
  } else {
    NoteOtherWork();
  }
  if (where.com >= 0) {
    Uart& uart = UartOf(where.com);
    // The status is worked out beforehand only for a read that can be a poll.
    if (status && polls_.MayBePolling(StatusRegister(where.com, where.offset))) {
      const std::uint8_t seen = uart.PeekStatus(where.offset);
      if (polls_.IsPolling(StatusRegister(where.com, where.offset), seen)) {
        IdleWait(uart, where.offset, seen);
        Serve();
      }
    }
    value = uart.Read(where.offset);
  } else if (port == kPicCommandPort || port == kPicDataPort) {
    value = pic_.Read(port);
  }
  if (status) polls_.NoteStatusRead(StatusRegister(where.com, where.offset), value);
  Trace(AccessKind::In, port, value);
  return value;
}

void Machine::ExpectInput(std::uint16_t port, std::size_t bytes) {
  const Decoded where = Decode(port);
  if (where.com >= 0) UartOf(where.com).ExpectInput(bytes);
}

void Machine::HandOverOutput(std::uint16_t port) {
  const Decoded where = Decode(port);
  if (where.com >= 0) UartOf(where.com).HandOverOutput();
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  NoteOtherWork();
  const Decoded where = Decode(port);
  if (where.com >= 0) {
    UartOf(where.com).Write(where.offset, value);
  } else if (port == kPicCommandPort || port == kPicDataPort) {
    pic_.Write(port, value);
  }
  Trace(AccessKind::Out, port, value);
  ServeAccess();
}

void Machine::EnableInterrupts() {
  interruptFlag_ = true;
  ServeAccess();
}

void Machine::SetVector(std::uint8_t number, InterruptVector vector) {
  Trace(AccessKind::SetVector, number, vector.handler != nullptr ? 1 : 0);
  vectors_[number] = vector;
  NoteOtherWork();
}

std::uint8_t Machine::ReadBiosByte(std::uint16_t offset) {
  NoteOtherWork();
  return bios_.ReadByte(offset, Env().LocalNow().microsSinceMidnight);
}

std::uint16_t Machine::ReadBiosWord(std::uint16_t offset) {
  NoteOtherWork();
  // One clock reading for both bytes, so the tick word never tears.
  const std::uint64_t now = Env().LocalNow().microsSinceMidnight;
  const std::uint8_t low = bios_.ReadByte(offset, now);
  const std::uint8_t high = bios_.ReadByte(static_cast<std::uint16_t>(offset + 1), now);
  return static_cast<std::uint16_t>(low | (high << 8));
}

void Machine::WriteBiosWord(std::uint16_t offset, std::uint16_t value) {
  Trace(AccessKind::WriteBiosWord, offset, value);
  bios_.WriteWord(offset, value);
  NoteOtherWork();
}

void Machine::TellLines(tuning::ProgramMoment moment) {
  for (auto& uart : uarts_) {
    if (uart) uart->Backend().Note(moment);
  }
}

void Machine::WaitUntil(std::uint64_t deadlineMicros) {
  TellLines(tuning::ProgramMoment::AboutToWait);
  Env().WaitUntil(deadlineMicros);
  NoteWaitOver(deadlineMicros);
}

void Machine::NoteWaitOver(std::uint64_t deadlineMicros) {
  // A wait that ran to its deadline saw no watched descriptor become
  // ready: the lines need not look again at once.
  TellLines(Env().NowMicros() < deadlineMicros ? tuning::ProgramMoment::WokenEarly
                                               : tuning::ProgramMoment::SleptOut);
}

void Machine::IdleWait(Uart& uart, std::uint8_t offset, std::uint8_t seen) {
  // Output held back for batching goes to the host first: the line's next
  // change may depend on it, and nothing may sit held through a sleep.
  TellLines(tuning::ProgramMoment::AboutToWait);
  const std::uint64_t now = Env().NowMicros();
  std::uint64_t deadline = now + kIdleWaitMicros;
  const std::uint64_t change = uart.NextChangeMicros();
  // The register may have changed since it was read (the transmitter freed
  // up meanwhile), and then the backend knows of no later change: sleeping
  // for the whole bound would leave the line idle.
  if (uart.PeekStatus(offset) != seen) return;
  if (change != 0) {
    if (change <= now) return;
    // Arriving bytes and a hang-up still end the wait early.
    deadline = std::min(change, now + kTimedChangeWaitMicros);
  }
  Env().WaitUntil(deadline);
  NoteWaitOver(deadline);
}

void Machine::ServeAccess() {
  if (++accessesSinceServe_ >= kAccessesPerServe) {
    Serve();
  } else {
    RaiseRequests();
  }
}

void Machine::Serve() {
  accessesSinceServe_ = 0;
  for (auto& uart : uarts_) {
    if (uart) uart->Serve();
  }
  RaiseRequests();
}

std::uint8_t Machine::RequestLines() const {
  std::uint8_t lines = 0;
  for (int com = 0; com < kComPortCount; ++com) {
    if (uarts_[com] && uarts_[com]->InterruptOutput()) {
      lines = static_cast<std::uint8_t>(lines | (1u << kComWiring[com].irq));
    }
  }
  return lines;
}

void Machine::RaiseRequests() {
  const std::uint8_t lines = RequestLines();
  pic_.SetRequestLines(lines);
  // Requests are level-sensitive: with no line raised there is nothing to
  // deliver.
  if (lines != 0) DeliverInterrupts();
}

void Machine::DeliverInterrupts() {
  if (delivering_) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(delivering_);

  for (int count = 0; count < kMaxDeliveriesPerService && interruptFlag_; ++count) {
    const std::uint8_t lines = RequestLines();
    pic_.SetRequestLines(lines);
    if (lines == 0) return;  // requests are level-sensitive: nothing to deliver
    const auto irq = pic_.Deliverable();
    if (!irq) return;
    const InterruptVector vector = vectors_[kPicVectorBase + *irq];
    // Without a handler of the program's the interrupt is not taken: the
    // request stays pending until a handler is installed or the source
    // is silenced.
    if (vector.handler == nullptr) return;
    pic_.Acknowledge(*irq);
    interruptFlag_ = false;
    ++handlersRun_;
    vector.handler();
    interruptFlag_ = true;  // the return from the interrupt restores the flag
  }
}

void Machine::Trace(AccessKind kind, std::uint16_t address, std::uint16_t value) {
  if (trace_) trace_(PortAccess{kind, address, value});
}

}  // namespace vorbex::platform::hw
