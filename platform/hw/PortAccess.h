// One access of the program to the machine, as the machine's trace sees it
// once the access has taken effect: a port read or write, a change of an
// interrupt vector, or a word written to the BIOS data area.
#pragma once

#include <cstdint>

namespace vorbex::platform::hw {

enum class AccessKind { In, Out, SetVector, WriteBiosWord };

struct PortAccess {
  AccessKind kind;
  std::uint16_t address;  // port, vector number or BIOS offset
  std::uint16_t value;    // value read or written (vectors: 1 if a handler is set)
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

}  // namespace vorbex::platform::hw
