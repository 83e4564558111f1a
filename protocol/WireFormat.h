// The bytes on the line: control values, the block frame and its CRC-16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorbex::protocol {

inline constexpr std::uint8_t NAK = 0x15;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t CAN = 0x18;
inline constexpr std::uint8_t SYN = 0x16;
inline constexpr std::uint8_t ENQ = 0x05;
inline constexpr std::uint8_t SUB = 0x1A;
inline constexpr std::uint8_t ESC = 0x1B;  // the abort key, never sent

// A block holds 1 to 2048 bytes. Its header carries the length field, one
// less than its byte count: 0 is a one-byte block, 0x07FF a full one. The
// engines count bytes and convert only where the header is written or read.
inline constexpr std::uint16_t kLargestLengthField = 2047;

constexpr std::uint16_t LengthField(std::uint16_t byteCount) {
  return static_cast<std::uint16_t>(byteCount - 1);
}
// For a field of at most kLargestLengthField.
constexpr std::uint16_t ByteCount(std::uint16_t lengthField) {
  return static_cast<std::uint16_t>(lengthField + 1);
}

extern const std::array<std::uint16_t, 256> kCrcTable;

// CRC-16/ARC over the `byteCount` bytes from `block`.
std::uint16_t BlockCrc(const std::uint8_t* block, std::uint16_t byteCount);
// The CRC of the bytes that gave `crcSoFar` (0 for none) followed by the
// `count` bytes from `bytes`: a block's CRC taken piece by piece as its
// bytes come equals BlockCrc of the whole.
std::uint16_t ContinueCrc(std::uint16_t crcSoFar, const std::uint8_t* bytes, std::size_t count);

}  // namespace vorbex::protocol
