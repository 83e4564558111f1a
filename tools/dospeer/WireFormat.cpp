/*
 * Builds the frame for one block: two SYN, the length field, the CRC of the data alone, then the
 * data. The CRC table is computed at compile time.
 */
#include "tools/dospeer/WireFormat.h"

#include <array>

namespace vorbex::dospeer {

namespace {

constexpr std::uint16_t kReflectedPolynomial = 0xA001;

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    // Each step handles the lowest bit and shifts right, as the reflected polynomial needs; entry
    // 1 becomes 0xC0C1.
    unsigned value = i;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

std::uint8_t Low(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t High(unsigned value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

}  // namespace

std::uint16_t Crc16Arc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes)
    crc = static_cast<std::uint16_t>(kTable[(byte ^ crc) & 0xFF] ^ (crc >> 8));
  return crc;
}

std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> block) {
  // For an empty block the size less one would wrap, so it gets no frame.
  if (block.empty() || block.size() > kBlockSize) return {};
  // Storing the size less one sends 2048 bytes as 2047, low byte 0xFF and high byte 0x07.
  const auto lengthField = static_cast<unsigned>(block.size() - 1);
  const unsigned crc = Crc16Arc(block);
  std::vector<std::uint8_t> frame{SYN,      SYN,      Low(lengthField), High(lengthField),
                                  Low(crc), High(crc)};
  frame.insert(frame.end(), block.begin(), block.end());
  return frame;
}

}  // namespace vorbex::dospeer
