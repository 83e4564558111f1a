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

// The loop runs at least once, so a length of 0 (which stays 0) still covers
// byte 0, exactly like a length of 1.
std::uint16_t BlockCrc(const std::uint8_t* block, std::uint16_t& length) {
  std::uint16_t crc = 0;
  if (length != 0) --length;
  for (unsigned i = 0; i <= length; ++i) {
    crc = static_cast<std::uint16_t>(kCrcTable[(block[i] ^ crc) & 0xFFu] ^ (crc >> 8));
  }
  return crc;
}

}  // namespace vorbex::protocol
