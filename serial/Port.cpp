#include "serial/Port.h"

#include "platform/Console.h"
#include "platform/Hardware.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/PcWiring.h"

namespace vorbex::serial {
namespace {

std::uint16_t Register(std::uint16_t offset) {
  return static_cast<std::uint16_t>(State().portBase + offset);
}

std::uint8_t ReceiveVectorNumber() {
  return static_cast<std::uint8_t>(State().portIrq + kFirstIrqVector);
}

// Reads offsets 0 to 6 and drops the values: takes a waiting byte, the
// pending interrupt identification, line errors and modem-status changes off
// the UART.
void DiscardUartConditions() {
  for (std::uint16_t offset = kUartData; offset <= kUartModemStatus; ++offset) {
    platform::InPort(Register(offset));
  }
}

void WriteConsoleLine(std::string_view text) {
  platform::WriteText(text);
  platform::WriteNewLine();
}

constexpr unsigned kSettleMs = 500;

}  // namespace

// The fields start as COM1, so port 1 assigns nothing, and COM3 shares
// COM1's IRQ, so port 3 assigns only the base and the name.
void SelectPort(std::uint8_t portNumber) {
  TransferState& state = State();
  switch (portNumber) {
    case 2:
      state.portBase = kCom2Base;
      state.portIrq = kIrqOfCom2And4;
      state.portName = "COM2:";
      break;
    case 3:
      state.portBase = kCom3Base;
      state.portName = "COM3:";
      break;
    case 4:
      state.portBase = kCom4Base;
      state.portIrq = kIrqOfCom2And4;
      state.portName = "COM4:";
      break;
    default:
      break;
  }
  state.lsrPort = Register(kUartLineStatus);
  state.msrPort = Register(kUartModemStatus);
}

void SavePortState() {
  SavedPortState& saved = State().savedPort;
  saved.biosCom3Base = platform::ReadBiosWord(platform::kBiosCom3Base);
  saved.biosCom4Base = platform::ReadBiosWord(platform::kBiosCom4Base);
  saved.interruptEnable = platform::InPort(Register(kUartInterruptEnable));
  saved.picMask = platform::InPort(kPicMask);
  saved.receiveVector = platform::GetVector(ReceiveVectorNumber());
  platform::InPort(Register(kUartLineStatus));
  saved.modemStatus = platform::InPort(Register(kUartModemStatus));
  saved.saved = true;
}

// The receive interrupt can fire as soon as it is unmasked and enabled, so
// the vector is set first, then the 8259 mask, and only then OUT2 and the
// UART's interrupt enable.
void OpenPort() {
  TransferState& state = State();
  platform::WriteBiosWord(platform::kBiosCom3Base, kBiosCom3Value);
  platform::WriteBiosWord(platform::kBiosCom4Base, kBiosCom4Value);
  platform::SetVector(ReceiveVectorNumber(), platform::InterruptVector{&ReceiveInterrupt, 0, 0});
  const std::uint8_t irqBit = static_cast<std::uint8_t>(1u << state.portIrq);
  const std::uint8_t mask = platform::InPort(kPicMask);
  platform::OutPort(kPicMask, static_cast<std::uint8_t>(mask & ~irqBit));
  platform::OutPort(Register(kUartModemControl), kModemControlDtrRtsOut2);
  platform::OutPort(Register(kUartInterruptEnable), kEnableReceivedData);
  platform::OutPort(Register(kUartModemStatus), kModemStatusOpenValue);
  if (state.fifoEnabled) platform::OutPort(Register(kUartFifoControl), kFifoOnClearTrigger4);
  DiscardUartConditions();
  platform::OutPort(kPicCommand, kEndOfInterrupt);
  platform::DelayMs(kSettleMs);
}

// Silences the source first (FIFO, interrupt enable, 8259 mask) and puts
// the old vector back only after that. The modem control register is left
// as it is, so DTR and RTS stay on after the run.
void RestorePortWithoutSettling() {
  TransferState& state = State();
  const SavedPortState& saved = state.savedPort;
  if (state.fifoEnabled) platform::OutPort(Register(kUartFifoControl), kFifoOffClearTrigger4);
  platform::OutPort(Register(kUartInterruptEnable), saved.interruptEnable);
  platform::OutPort(Register(kUartModemStatus), saved.modemStatus);
  platform::OutPort(kPicMask, saved.picMask);
  platform::SetVector(ReceiveVectorNumber(), saved.receiveVector);
  DiscardUartConditions();
  platform::OutPort(kPicCommand, kEndOfInterrupt);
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
  return (platform::InPort(State().msrPort) & kModemStatusDcd) != 0;
}

std::uint32_t CharacterMicros() {
  const std::uint8_t lineControl = platform::InPort(Register(kUartLineControl));
  platform::OutPort(Register(kUartLineControl), static_cast<std::uint8_t>(lineControl | kLineControlDlab));
  const std::uint16_t divisor = static_cast<std::uint16_t>(platform::InPort(Register(kUartData)) |
                                                           platform::InPort(Register(kUartInterruptEnable)) << 8);
  platform::OutPort(Register(kUartLineControl), lineControl);
  constexpr std::uint32_t kBitsPerCharacter = 10;
  const std::uint32_t bitsPerSecond = kDivisorClockBps / (divisor == 0 ? 1u : divisor);
  return kBitsPerCharacter * 1'000'000u / (bitsPerSecond == 0 ? 1u : bitsPerSecond);
}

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
