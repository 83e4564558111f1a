// The far side's own copy of the bytes on the line: the control values,
// the block frame and its CRC-16/ARC. It is written apart from the
// program's protocol code on purpose, so that a fault there cannot hide
// behind the same fault here.
//
// A frame is SYN SYN, the length field (the block length minus one) low
// byte first, the CRC of the data low byte first, then the data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorbex::dospeer {

inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t SYN = 0x16;
inline constexpr std::uint8_t ENQ = 0x05;
inline constexpr std::uint8_t SUB = 0x1A;

inline constexpr std::size_t kBlockSize = 2048;
inline constexpr std::uint16_t kLargestLengthField = kBlockSize - 1;
inline constexpr std::size_t kHeaderBytes = 6;  // SYN SYN, length field, CRC

// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR).
std::uint16_t Crc16Arc(std::span<const std::uint8_t> bytes);

// The whole frame of a block of 1 to 2048 bytes; an empty or longer block
// has no frame and gives an empty vector.
std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> block);

}  // namespace vorbex::dospeer
