#include "protocol/WireFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(BlockCrc, CheckValue) {
  const std::vector<std::uint8_t> block = Bytes("123456789");
  EXPECT_EQ(BlockCrc(block.data(), 9), 0xBB3D);
}

// One conversion each way, over the whole range of a block.
TEST(LengthField, IsOneLessThanTheByteCount) {
  struct Case {
    std::uint16_t byteCount;
    std::uint16_t lengthField;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{9, 8}, Case{2047, 2046}, Case{2048, 0x07FF}}) {
    EXPECT_EQ(LengthField(c.byteCount), c.lengthField) << c.byteCount;
    EXPECT_EQ(ByteCount(c.lengthField), c.byteCount) << c.lengthField;
  }
  EXPECT_EQ(LengthField(2048), kLargestLengthField);
}

// The header of the nine-byte block as the sender builds it: SYN pair,
// length field and CRC, each low byte first.
TEST(BlockCrc, NineByteBlockFramesAsOnTheLine) {
  std::vector<std::uint8_t> block = Bytes("123456789");
  const auto byteCount = static_cast<std::uint16_t>(block.size());
  const std::uint16_t crc = BlockCrc(block.data(), byteCount);
  const std::uint16_t lengthField = LengthField(byteCount);
  std::vector<std::uint8_t> frame{SYN,
                                  SYN,
                                  static_cast<std::uint8_t>(lengthField & 0xFF),
                                  static_cast<std::uint8_t>(lengthField >> 8),
                                  static_cast<std::uint8_t>(crc & 0xFF),
                                  static_cast<std::uint8_t>(crc >> 8)};
  frame.insert(frame.end(), block.begin(), block.end());
  const std::vector<std::uint8_t> expected{0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, 0x31, 0x32,
                                           0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39};
  EXPECT_EQ(frame, expected);
}

TEST(BlockCrc, ZeroBytesGiveZeroWhateverTheCount) {
  std::vector<std::uint8_t> zeros(2050, 0);
  for (std::uint16_t n :
       {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{100}, std::uint16_t{2048}}) {
    EXPECT_EQ(BlockCrc(zeros.data(), n), 0) << n;
  }
}

TEST(BlockCrc, FullBlockEndsAtItsLastByte) {
  std::vector<std::uint8_t> block(2050, 0x5A);
  block[2047] = 0x01;  // the last byte of the block counts
  block[2048] = 0x77;  // the byte after it does not
  const std::uint16_t withLast = BlockCrc(block.data(), 2048);
  block[2048] = 0x00;
  EXPECT_EQ(BlockCrc(block.data(), 2048), withLast);
  block[2047] = 0x02;
  EXPECT_NE(BlockCrc(block.data(), 2048), withLast);
}

// A one-byte block (length field 0) covers byte 0 alone.
TEST(BlockCrc, OneByteBlockCoversByteZero) {
  const std::vector<std::uint8_t> block{0x31, 0x32};
  EXPECT_EQ(BlockCrc(block.data(), ByteCount(0)), kCrcTable[0x31]);
}

TEST(BlockCrc, ControlValuesInTheDataAreOrdinaryBytes) {
  std::vector<std::uint8_t> block{SYN, SYN, CAN, CAN, EOT};
  // Computed bit by bit, without the table.
  std::uint16_t expected = 0;
  for (std::uint8_t byte : block) {
    expected ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      expected =
          static_cast<std::uint16_t>((expected & 1) ? (expected >> 1) ^ 0xA001 : expected >> 1);
    }
  }
  EXPECT_EQ(BlockCrc(block.data(), 5), expected);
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
      ASSERT_EQ(BlockCrc(bytes.data() + offset, static_cast<std::uint16_t>(count)), expected)
          << "offset " << offset << " count " << count;
    }
  }
}

// A block's CRC taken in pieces as its bytes come (any split, pieces of any
// size and alignment) equals the CRC of the whole block, for every length.
TEST(ContinueCrc, PiecesGiveTheWholeBlocksCrcForEveryLength) {
  std::array<std::uint8_t, 2048> bytes{};
  std::uint32_t seed = 777;
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{61}}) {
    for (unsigned count = 1; count <= 2048; ++count) {
      std::uint16_t crc = 0;
      for (std::size_t done = 0; done < count;) {
        // Pieces grow and shrink so that their ends fall on every alignment.
        const std::size_t size = std::min<std::size_t>(piece + done % 5, count - done);
        crc = ContinueCrc(crc, bytes.data() + done, size);
        done += size;
      }
      ASSERT_EQ(crc, BlockCrc(bytes.data(), static_cast<std::uint16_t>(count)))
          << "pieces of " << piece << ", count " << count;
    }
  }
  EXPECT_EQ(ContinueCrc(0x1234, bytes.data(), 0), 0x1234) << "no bytes leave it as it was";
}

}  // namespace
}  // namespace vorbex::protocol
