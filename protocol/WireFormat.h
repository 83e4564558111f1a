// The bytes on the line: control values, the block frame and its CRC-16.
#pragma once

#include <array>
#include <cstdint>

namespace vorbex::protocol {

inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t SYN = 0x16;
inline constexpr std::uint8_t ENQ = 0x05;
inline constexpr std::uint8_t SUB = 0x1A;
inline constexpr std::uint8_t ESC = 0x1B;  // the abort key, never sent

inline constexpr std::uint16_t kLargestLengthField = 2047;

extern const std::array<std::uint16_t, 256> kCrcTable;

// CRC-16/ARC over block[0..length-1]; `length` holds the block length on
// entry and the length field (length - 1) on return. A length of 0 stays 0
// and covers byte 0.
std::uint16_t BlockCrc(const std::uint8_t* block, std::uint16_t& length);

}  // namespace vorbex::protocol
