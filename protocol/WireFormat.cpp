#include "protocol/WireFormat.h"

namespace vorbex::protocol {
namespace {

// The reflected form of the polynomial 0x8005.
constexpr std::uint16_t kReflectedPolynomial = 0xA001;

// Entry i is i shifted right eight times, XOR-ing in the polynomial each
// time a 1 falls out.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    unsigned value = i;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1u) != 0 ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
    }
    table[i] = static_cast<std::uint16_t>(value);
  }
  return table;
}

}  // namespace

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

namespace {

// Four bytes at a time: entry i of table k is the CRC of byte i followed by
// k zero bytes, so the contributions of four bytes are looked up side by
// side instead of one after the other. Both sides compute a block's CRC
// between its last byte and the reply, so this is on every turnaround.
using SliceTables = std::array<std::array<std::uint16_t, 256>, 4>;

constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  tables[0] = MakeCrcTable();
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t previous = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFFu]);
    }
  }
  return tables;
}

constexpr SliceTables kSliceTables = MakeSliceTables();

}  // namespace

std::uint16_t ContinueCrc(std::uint16_t crcSoFar, const std::uint8_t* bytes, std::size_t count) {
  const auto& t = kSliceTables;
  unsigned crc = crcSoFar;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    crc = t[3][(bytes[i] ^ crc) & 0xFFu] ^ t[2][(bytes[i + 1] ^ (crc >> 8)) & 0xFFu] ^
          t[1][bytes[i + 2]] ^ t[0][bytes[i + 3]];
  }
  for (; i < count; ++i) crc = t[0][(bytes[i] ^ crc) & 0xFFu] ^ (crc >> 8);
  return static_cast<std::uint16_t>(crc);
}

std::uint16_t BlockCrc(const std::uint8_t* block, std::uint16_t byteCount) {
  return ContinueCrc(0, block, byteCount);
}

}  // namespace vorbex::protocol
