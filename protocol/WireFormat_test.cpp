#include "protocol/WireFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace vorbex::protocol {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CrcTable, HoldsTheStandardEntries) {
  struct Entry {
    unsigned index;
    std::uint16_t value;
  };
  for (const Entry& entry : {Entry{0x00, 0x0000}, Entry{0x01, 0xC0C1}, Entry{0x80, 0xA001},
                             Entry{0xFF, 0x4040}, Entry{0x02, 0xC181}, Entry{0x10, 0xCC01}}) {
    EXPECT_EQ(kCrcTable[entry.index], entry.value) << "entry " << entry.index;
  }
}

TEST(BlockCrc, CheckValueAndLengthField) {
  std::vector<std::uint8_t> block = Bytes("123456789");
  std::uint16_t length = 9;
  EXPECT_EQ(BlockCrc(block.data(), length), 0xBB3D);
  EXPECT_EQ(length, 8);  // the length field that goes on the line
}

// The header of the nine-byte block as the sender builds it: SYN pair,
// length field and CRC, each low byte first.
TEST(BlockCrc, NineByteBlockFramesAsOnTheLine) {
  std::vector<std::uint8_t> block = Bytes("123456789");
  std::uint16_t length = static_cast<std::uint16_t>(block.size());
  const std::uint16_t crc = BlockCrc(block.data(), length);
  std::vector<std::uint8_t> frame{SYN,
                                  SYN,
                                  static_cast<std::uint8_t>(length & 0xFF),
                                  static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(crc & 0xFF),
                                  static_cast<std::uint8_t>(crc >> 8)};
  frame.insert(frame.end(), block.begin(), block.end());
  const std::vector<std::uint8_t> expected{0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, 0x31, 0x32,
                                           0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
  EXPECT_EQ(frame, expected);
}

TEST(BlockCrc, ZeroBytesGiveZeroWhateverTheLength) {
  std::vector<std::uint8_t> zeros(2050, 0);
  for (std::uint16_t n :
       {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{100}, std::uint16_t{2048}}) {
    std::uint16_t length = n;
    EXPECT_EQ(BlockCrc(zeros.data(), length), 0) << n;
  }
}

TEST(BlockCrc, FullBlockHasLengthField07FF) {
  std::vector<std::uint8_t> block(2050, 0x5A);
  block[2047] = 0x01;  // the last byte of the block counts
  block[2048] = 0x77;  // the byte after it does not
  std::uint16_t length = 2048;
  const std::uint16_t withLast = BlockCrc(block.data(), length);
  EXPECT_EQ(length, kLargestLengthField);
  block[2048] = 0x00;
  length = 2048;
  EXPECT_EQ(BlockCrc(block.data(), length), withLast);
  block[2047] = 0x02;
  length = 2048;
  EXPECT_NE(BlockCrc(block.data(), length), withLast);
}

// A length of 1 and a length of 0 both cover byte 0 alone and leave 0.
TEST(BlockCrc, LengthsZeroAndOneCoverByteZero) {
  std::vector<std::uint8_t> block{0x31, 0x32};
  std::uint16_t one = 1;
  std::uint16_t zero = 0;
  const std::uint16_t crcOne = BlockCrc(block.data(), one);
  const std::uint16_t crcZero = BlockCrc(block.data(), zero);
  EXPECT_EQ(one, 0);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(crcOne, kCrcTable[0x31]);
  EXPECT_EQ(crcZero, crcOne);
}

TEST(BlockCrc, ControlValuesInTheDataAreOrdinaryBytes) {
  std::vector<std::uint8_t> block{SYN, SYN, CAN, CAN, EOT};
  std::uint16_t length = 5;
  // Computed bit by bit, without the table.
  std::uint16_t expected = 0;
  for (std::uint8_t byte : block) {
    expected ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      expected =
          static_cast<std::uint16_t>((expected & 1) ? (expected >> 1) ^ 0xA001 : expected >> 1);
    }
  }
  EXPECT_EQ(BlockCrc(block.data(), length), expected);
}

// The CRC takes several bytes per step; every length and alignment must
// give what the table gives a byte at a time.
TEST(BlockCrc, EqualsTheByteByByteTableCrcForEveryLengthAndOffset) {
  std::array<std::uint8_t, 2048 + 8> bytes{};
  std::uint32_t seed = 12345;
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  for (unsigned offset = 0; offset < 4; ++offset) {
    for (unsigned count = 1; count <= 2048; ++count) {
      std::uint16_t expected = 0;
      for (unsigned i = 0; i < count; ++i) {
        expected = static_cast<std::uint16_t>(kCrcTable[(bytes[offset + i] ^ expected) & 0xFFu] ^
                                              (expected >> 8));
      }
      std::uint16_t length = static_cast<std::uint16_t>(count);
      ASSERT_EQ(BlockCrc(bytes.data() + offset, length), expected)
          << "offset " << offset << " count " << count;
    }
  }
}

}  // namespace
}  // namespace vorbex::protocol
