#include "serial/ByteTransfer.h"

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "record/Logs.h"
#include "record/TransferState.h"
#include "serial/Port.h"

namespace vorbex::serial {
namespace {

// Both ring indices run over slots 1 to 5120; the slot after 5120 is 1.
std::uint16_t NextSlot(std::uint16_t slot) {
  return slot >= kRxRingSize ? std::uint16_t{1} : static_cast<std::uint16_t>(slot + 1);
}

constexpr std::string_view kLineStalledMessage = "Line Stalled! CTS or Transmitter Timeout";

void LoseLine() {
  State().lineLost = true;
  AppendErrorLog(kLineStalledMessage);
}

// Polls a status register until `bit` is set. The platform lets an unchanged
// status read wait briefly, so the loop does not spin. The clock is read only
// once the first poll has failed, so a ready line costs one read. Gives up
// after kTransmitWaitLimitMs.
bool WaitForStatusBit(std::uint16_t statusPort, std::uint8_t bit) {
  if ((platform::InPort(statusPort) & bit) != 0) return true;
  const std::uint64_t startMs = platform::MonotonicMs();
  while ((platform::InPort(statusPort) & bit) == 0) {
    if (platform::MonotonicMs() - startMs > kTransmitWaitLimitMs) return false;
  }
  return true;
}

// Waits for CTS, then for an empty transmitter, then writes the byte. A wait
// that gives up loses the line, and nothing goes out while it is lost.
bool TransmitWhenReady(std::uint8_t byte) {
  TransferState& state = State();
  if (state.lineLost) return false;
  if (!WaitForStatusBit(state.msrPort, platform::hw::UART_MSR_CTS) ||
      !WaitForStatusBit(state.lsrPort, platform::hw::UART_LSR_THRE)) {
    LoseLine();
    return false;
  }
  platform::OutPort(state.portBase, byte);
  return true;
}

}  // namespace

void ReceiveInterrupt() {
  // Other devices are served while this runs; the 8259 holds this IRQ back
  // until the end-of-interrupt below.
  platform::EnableInterrupts();
  TransferState& state = State();
  RxRingState& ring = state.ring;
  const std::uint8_t byte = platform::InPort(state.portBase);
  if (ring.rxCount >= kRxRingSize) {
    // Never write over bytes that have not been taken yet.
    ++ring.droppedBytes;
  } else {
    const std::uint16_t head = ring.rxHead;
    ring.slots[head] = byte;
    ring.rxHead = NextSlot(head);
    ring.rxCount = static_cast<std::uint16_t>(ring.rxCount + 1);
  }
  platform::OutPort(platform::hw::kPicCommandPort, platform::hw::kPicNonSpecificEoi);
  ring.rxPending = true;
}

void FlushReceive() {
  RxRingState& ring = State().ring;
  platform::DisableInterrupts();
  ring.rxHead = 1;
  ring.rxTail = 1;
  ring.rxCount = 0;
  ring.rxPending = false;
  platform::EnableInterrupts();
  platform::OutPort(platform::hw::kPicCommandPort, platform::hw::kPicNonSpecificEoi);
}

void FlushReceiveKeepingRun(std::uint8_t value, std::uint16_t leastLength) {
  RxRingState& ring = State().ring;
  platform::DisableInterrupts();
  std::uint16_t slot = ring.rxTail;
  std::uint16_t runStart = slot;
  std::uint16_t runLength = 0;
  std::uint16_t keepFrom = 0;  // slot where the run starts, 0 for none
  for (std::uint16_t left = ring.rxCount; left > 0 && keepFrom == 0; --left) {
    if (ring.slots[slot] != value) {
      runLength = 0;
    } else if (runLength++ == 0) {
      runStart = slot;
    }
    if (runLength >= leastLength) keepFrom = runStart;
    slot = NextSlot(slot);
  }
  if (keepFrom != 0) {
    // Drop the bytes before the run: advance the tail to its start.
    while (ring.rxTail != keepFrom) {
      ring.rxTail = NextSlot(ring.rxTail);
      ring.rxCount = static_cast<std::uint16_t>(ring.rxCount - 1);
    }
  }
  platform::EnableInterrupts();
  if (keepFrom == 0) {
    FlushReceive();
  } else {
    platform::OutPort(platform::hw::kPicCommandPort, platform::hw::kPicNonSpecificEoi);
  }
}

void ExpectInput(std::size_t count) {
  const TransferState& state = State();
  const std::size_t inRing = state.ring.rxCount;
  platform::ExpectInput(state.portBase, count > inRing ? count - inRing : 0);
}

std::uint8_t TakeByte() {
  RxRingState& ring = State().ring;
  platform::DisableInterrupts();
  const std::uint16_t tail = ring.rxTail;
  const std::uint8_t byte = ring.slots[tail];
  ring.rxTail = NextSlot(tail);
  ring.rxCount = static_cast<std::uint16_t>(ring.rxCount - 1);
  if (ring.rxCount == 0) ring.rxPending = false;
  platform::EnableInterrupts();
  platform::OutPort(platform::hw::kPicCommandPort, platform::hw::kPicNonSpecificEoi);
  return byte;
}

bool ReadByteTimed(std::uint8_t& value, std::uint16_t timeoutMs) {
  // Counted wider than the limit so that a limit of 65535 still ends.
  std::uint32_t misses = 0;
  for (;;) {
    if (State().ring.rxPending) {
      value = TakeByte();
      return true;
    }
    platform::DelayMsUnlessInterrupted(1);
    ++misses;
    bool stop = misses > timeoutMs;
    if (!CarrierPresent()) stop = true;
    if (stop) {
      value = 0;
      return false;
    }
  }
}

bool ByteArrivesWithin(std::uint32_t timeoutMs) {
  for (std::uint32_t waited = 0; !State().ring.rxPending; ++waited) {
    if (waited >= timeoutMs || !CarrierPresent()) return false;
    platform::DelayMsUnlessInterrupted(1);
  }
  return true;
}

bool RingHolds(std::span<const std::uint8_t> sequence) {
  const RxRingState& ring = State().ring;
  platform::DisableInterrupts();
  std::size_t matched = 0;
  std::uint16_t slot = ring.rxTail;
  for (std::uint16_t left = ring.rxCount; left > 0 && matched < sequence.size(); --left) {
    const std::uint8_t byte = ring.slots[slot];
    if (byte == sequence[matched]) {
      ++matched;
    } else {
      matched = byte == sequence[0] ? 1 : 0;
    }
    slot = NextSlot(slot);
  }
  platform::EnableInterrupts();
  return !sequence.empty() && matched == sequence.size();
}

void SendRepeated(std::uint8_t byte, std::uint16_t count) {
  if (!CarrierPresent()) return;
  for (std::uint16_t sent = 0; sent < count; ++sent) {
    if (!TransmitWhenReady(byte)) return;
  }
}

void SendByte(std::uint8_t byte, CarrierTest carrierTest) {
  if (carrierTest == CarrierTest::First && !CarrierPresent()) return;
  TransmitWhenReady(byte);
}

bool LineLost() { return State().lineLost; }

std::size_t DiscardLeading(std::uint8_t value, std::size_t most) {
  RxRingState& ring = State().ring;
  std::size_t taken = 0;
  while (ring.rxPending && taken < most) {
    platform::DisableInterrupts();
    const bool matches = ring.slots[ring.rxTail] == value;
    platform::EnableInterrupts();
    if (!matches) break;
    TakeByte();
    ++taken;
  }
  return taken;
}

}  // namespace vorbex::serial
