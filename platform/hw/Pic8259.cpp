#include "platform/hw/Pic8259.h"

namespace vorbex::platform::hw {

std::uint8_t Pic8259::Read(std::uint16_t port) const {
  if (port == kPicDataPort) return mask_;
  return readIsr_ ? inService_ : requests_;
}

void Pic8259::Write(std::uint16_t port, std::uint8_t value) {
  if (port == kPicDataPort) {
    mask_ = value;
    return;
  }
  if ((value & 0x18) == 0x00) {
    // OCW2: end of interrupt.
    if (value == kPicNonSpecificEoi) {
      for (int irq = 0; irq < 8; ++irq) {
        if ((inService_ & (1u << irq)) != 0) {
          inService_ = static_cast<std::uint8_t>(inService_ & ~(1u << irq));
          break;
        }
      }
    } else if ((value & 0xE0) == kPicSpecificEoi) {
      inService_ = static_cast<std::uint8_t>(inService_ & ~(1u << (value & 0x07)));
    }
  } else if ((value & 0x18) == 0x08) {
    // OCW3: which register a read of the command port returns.
    if ((value & 0x03) == (kPicReadIrr & 0x03)) readIsr_ = false;
    if ((value & 0x03) == (kPicReadIsr & 0x03)) readIsr_ = true;
  } else {
    // ICW1 starts a re-initialisation, which the PC's BIOS has done already.
    inService_ = 0;
  }
}

std::optional<int> Pic8259::Deliverable() const {
  for (int irq = 0; irq < 8; ++irq) {
    const unsigned bit = 1u << irq;
    if ((inService_ & bit) != 0) return std::nullopt;  // this or a lower priority waits
    if ((requests_ & bit) != 0 && (mask_ & bit) == 0) return irq;
  }
  return std::nullopt;
}

}  // namespace vorbex::platform::hw
