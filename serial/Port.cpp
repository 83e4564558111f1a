#include "serial/Port.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Hardware.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"

namespace vorbex::serial {
namespace {

namespace hw = platform::hw;

// What the port is programmed with while it is open: DTR and RTS on, OUT2
// to let the UART's interrupt reach the 8259, the received-data interrupt,
// and with option F the FIFOs cleared and on with a trigger of 4 bytes.
constexpr std::uint8_t kOpenModemControl = hw::UART_MCR_DTR | hw::UART_MCR_RTS | hw::UART_MCR_OUT2;
constexpr std::uint8_t kOpenInterruptEnable = hw::UART_IER_RDI;
constexpr std::uint8_t kFifoCleared =
    hw::UART_FCR_CLEAR_RCVR | hw::UART_FCR_CLEAR_XMIT | hw::UART_FCR_TRIGGER_4;
constexpr std::uint8_t kFifoOn = hw::UART_FCR_ENABLE | kFifoCleared;
constexpr std::uint8_t kFifoOff = kFifoCleared;
// Written to the modem status register as the port opens; the register is
// read-only, so the chip keeps its status.
constexpr std::uint8_t kModemStatusOpenValue = 0x80;
// The BIOS table words of COM3 and COM4 hold these while a port is open,
// whichever port is in use.
constexpr std::uint16_t kBiosCom3Value = hw::kComWiring[2].base;
constexpr std::uint16_t kBiosCom4Value = hw::kComWiring[3].base;

std::uint16_t Register(std::uint16_t offset) {
  return static_cast<std::uint16_t>(State().portBase + offset);
}

std::uint8_t ReceiveVectorNumber() {
  return static_cast<std::uint8_t>(State().portIrq + hw::kPicVectorBase);
}

// Reads offsets 0 to 6 and drops the values: takes a waiting byte, the
// pending interrupt identification, line errors and modem-status changes off
// the UART.
void DiscardUartConditions() {
  for (std::uint16_t offset = hw::UART_RBR; offset <= hw::UART_MSR; ++offset) {
    platform::InPort(Register(offset));
  }
}

void WriteConsoleLine(std::string_view text) {
  platform::WriteText(text);
  platform::WriteNewLine();
}

constexpr unsigned kSettleMs = 500;

// With DLAB set, offset 0 reads the divisor's low byte, and a receive
// interrupt taken meanwhile would store that as a byte again and again
// while the real one waits: interrupts stay off while the latch is open.
std::uint16_t ReadDivisor() {
  platform::DisableInterrupts();
  const std::uint8_t lineControl = platform::InPort(Register(hw::UART_LCR));
  platform::OutPort(Register(hw::UART_LCR),
                    static_cast<std::uint8_t>(lineControl | hw::UART_LCR_DLAB));
  const std::uint16_t low = platform::InPort(Register(hw::UART_DLL));
  const std::uint16_t high = platform::InPort(Register(hw::UART_DLM));
  platform::OutPort(Register(hw::UART_LCR), lineControl);
  platform::EnableInterrupts();
  return static_cast<std::uint16_t>(low | high << 8);
}

// A divisor of 0 counts as 1, the fastest speed. Every divisor gives at
// least 1 bit/s.
static_assert(hw::UART_DIVISOR_BASE > 0xFFFF);
std::uint32_t CharacterMicrosAt(std::uint16_t divisor) {
  constexpr std::uint32_t kBitsPerCharacter = 10;
  const std::uint32_t bitsPerSecond = hw::UART_DIVISOR_BASE / (divisor == 0 ? 1u : divisor);
  return kBitsPerCharacter * 1'000'000u / bitsPerSecond;
}

}  // namespace

// The fields start as COM1, so port 1 assigns nothing, and COM3 shares
// COM1's IRQ, so port 3 assigns only the base and the name.
void SelectPort(std::uint8_t portNumber) {
  TransferState& state = State();
  switch (portNumber) {
    case 2:
      state.portBase = hw::kComWiring[1].base;
      state.portIrq = hw::kComWiring[1].irq;
      state.portName = "COM2:";
      break;
    case 3:
      state.portBase = hw::kComWiring[2].base;
      state.portName = "COM3:";
      break;
    case 4:
      state.portBase = hw::kComWiring[3].base;
      state.portIrq = hw::kComWiring[3].irq;
      state.portName = "COM4:";
      break;
    default: break;
  }
  state.lsrPort = Register(hw::UART_LSR);
  state.msrPort = Register(hw::UART_MSR);
}

void SavePortState() {
  SavedPortState& saved = State().savedPort;
  saved.biosCom3Base = platform::ReadBiosWord(platform::kBiosCom3Base);
  saved.biosCom4Base = platform::ReadBiosWord(platform::kBiosCom4Base);
  saved.interruptEnable = platform::InPort(Register(hw::UART_IER));
  saved.picMask = platform::InPort(hw::kPicDataPort);
  saved.receiveVector = platform::GetVector(ReceiveVectorNumber());
  platform::InPort(Register(hw::UART_LSR));
  saved.modemStatus = platform::InPort(Register(hw::UART_MSR));
  saved.saved = true;
}

// The receive interrupt can fire as soon as it is unmasked and enabled, so
// the vector is set first, then the 8259 mask, and only then OUT2 and the
// UART's interrupt enable.
void OpenPort() {
  TransferState& state = State();
  state.characterMicros = CharacterMicrosAt(ReadDivisor());
  platform::WriteBiosWord(platform::kBiosCom3Base, kBiosCom3Value);
  platform::WriteBiosWord(platform::kBiosCom4Base, kBiosCom4Value);
  platform::SetVector(ReceiveVectorNumber(), platform::InterruptVector{&ReceiveInterrupt, 0, 0});
  const std::uint8_t irqBit = static_cast<std::uint8_t>(1u << state.portIrq);
  const std::uint8_t mask = platform::InPort(hw::kPicDataPort);
  platform::OutPort(hw::kPicDataPort, static_cast<std::uint8_t>(mask & ~irqBit));
  platform::OutPort(Register(hw::UART_MCR), kOpenModemControl);
  platform::OutPort(Register(hw::UART_IER), kOpenInterruptEnable);
  platform::OutPort(Register(hw::UART_MSR), kModemStatusOpenValue);
  if (state.fifoEnabled) platform::OutPort(Register(hw::UART_FCR), kFifoOn);
  DiscardUartConditions();
  platform::OutPort(hw::kPicCommandPort, hw::kPicNonSpecificEoi);
  platform::DelayMs(kSettleMs);
}

// Silences the source first (FIFO, interrupt enable, 8259 mask) and puts
// the old vector back only after that. The modem control register is left
// as it is, so DTR and RTS stay on after the run.
void RestorePortWithoutSettling() {
  TransferState& state = State();
  const SavedPortState& saved = state.savedPort;
  if (state.fifoEnabled) platform::OutPort(Register(hw::UART_FCR), kFifoOff);
  platform::OutPort(Register(hw::UART_IER), saved.interruptEnable);
  platform::OutPort(Register(hw::UART_MSR), saved.modemStatus);
  platform::OutPort(hw::kPicDataPort, saved.picMask);
  platform::SetVector(ReceiveVectorNumber(), saved.receiveVector);
  DiscardUartConditions();
  platform::OutPort(hw::kPicCommandPort, hw::kPicNonSpecificEoi);
  platform::WriteBiosWord(platform::kBiosCom3Base, saved.biosCom3Base);
  platform::WriteBiosWord(platform::kBiosCom4Base, saved.biosCom4Base);
}

void RestorePort() {
  RestorePortWithoutSettling();
  platform::DelayMs(kSettleMs);
}

// A line that stalled on CTS or the transmitter counts as a lost carrier,
// so every caller ends as it would after one.
bool CarrierPresent() {
  if (State().lineLost) return false;
  return (platform::InPort(State().msrPort) & hw::UART_MSR_DCD) != 0;
}

bool ClearToSendPresent() {
  if (State().lineLost) return false;
  return (platform::InPort(State().msrPort) & hw::UART_MSR_CTS) != 0;
}

std::uint32_t CharacterMicros() { return State().characterMicros; }

bool InitialisePort() {
  bool result = false;
  SelectPort(static_cast<std::uint8_t>(State().portDigit - '0'));
  if (CarrierPresent()) {
    FlushReceive();
    SavePortState();
    OpenPort();
    if (CarrierPresent()) {
      result = true;
    } else {
      WriteConsoleLine("Port Did NOT Initialize!");
      RestorePort();
    }
  } else {
    WriteConsoleLine("Carrier NOT Detected!");
  }
  FlushReceive();
  return result;
}

}  // namespace vorbex::serial
