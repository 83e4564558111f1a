// The master 8259 interrupt controller as the PC programs it: the mask
// register at 0x21, end-of-interrupt commands at 0x20, in-service bits, and
// level-sensitive requests taken from the devices' interrupt outputs.
//
// An IRQ is deliverable while its request line is high, it is unmasked, and
// neither it nor an IRQ of higher priority (a lower number) is in service.
// Requests are level-sensitive: a UART that still holds data after the
// handler's end-of-interrupt asks again, so every waiting byte is delivered.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/hw/PcWiring.h"  // its ports and command bytes

namespace vorbex::platform::hw {

// What a PC BIOS leaves in the mask: timer, keyboard, cascade and floppy
// enabled, the serial and printer IRQs masked.
inline constexpr std::uint8_t kPicBootMask = 0xB8;

class Pic8259 {
 public:
  std::uint8_t Read(std::uint16_t port) const;
  void Write(std::uint16_t port, std::uint8_t value);

  void SetRequestLines(std::uint8_t lines) { requests_ = lines; }
  // The IRQ that would be delivered now, if any.
  std::optional<int> Deliverable() const;
  void Acknowledge(int irq) { inService_ = static_cast<std::uint8_t>(inService_ | (1u << irq)); }

  std::uint8_t Mask() const { return mask_; }
  std::uint8_t InService() const { return inService_; }

 private:
  std::uint8_t mask_ = kPicBootMask;
  std::uint8_t inService_ = 0;
  std::uint8_t requests_ = 0;
  bool readIsr_ = false;
};

}  // namespace vorbex::platform::hw
