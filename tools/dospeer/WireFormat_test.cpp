/*
 * Checks the CRC against fixed values, then frames of one, nine and 2048 bytes, then the two block
 * sizes that get no frame. The full-size frame takes its expected CRC from Crc16Arc itself, so it
 * shows only where the CRC stands and in which byte order; the fixed values vouch for the CRC.
 */
#include "tools/dospeer/WireFormat.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vorbex::dospeer {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DosPeerCrc, MatchesTheCheckValueAndTheTableEntries) {
  EXPECT_EQ(Crc16Arc(Bytes("123456789")), 0xBB3D);
  // A single byte's CRC is its table entry.
  EXPECT_EQ(Crc16Arc(std::vector<std::uint8_t>{0x01}), 0xC0C1);
  // Seven shifts bring the set bit down to bit 0, and the eighth shifts it out and leaves the
  // polynomial alone.
  EXPECT_EQ(Crc16Arc(std::vector<std::uint8_t>{0x80}), 0xA001);
  EXPECT_EQ(Crc16Arc(std::vector<std::uint8_t>{0xFF}), 0x4040);
  EXPECT_EQ(Crc16Arc(std::vector<std::uint8_t>(2048, 0)), 0x0000);
}

TEST(DosPeerFrame, CarriesTheLengthFieldAndCrcLowByteFirst) {
  EXPECT_EQ(BuildFrame(Bytes("123456789")),
            (std::vector<std::uint8_t>{0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, '1', '2', '3', '4', '5',
                                       '6', '7', '8', '9'}));
  const std::vector<std::uint8_t> one{0x42};
  const std::vector<std::uint8_t> oneFrame = BuildFrame(one);
  // ASSERT, since the lines below index into the frame.
  ASSERT_EQ(oneFrame.size(), 7u);
  EXPECT_EQ(oneFrame[2], 0x00) << "a one-byte block has the length field 0";
  EXPECT_EQ(oneFrame[3], 0x00);

  std::vector<std::uint8_t> full(kBlockSize);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> fullFrame = BuildFrame(full);
  ASSERT_EQ(fullFrame.size(), kBlockSize + kHeaderBytes);
  // 2048 - 1 = 0x07FF, so FF goes first and 07 second.
  EXPECT_EQ(fullFrame[2], 0xFF);
  EXPECT_EQ(fullFrame[3], 0x07);
  const std::uint16_t crc = Crc16Arc(full);
  EXPECT_EQ(fullFrame[4], crc & 0xFF);
  EXPECT_EQ(fullFrame[5], crc >> 8);
  EXPECT_TRUE(std::equal(full.begin(), full.end(), fullFrame.begin() + kHeaderBytes));
}

TEST(DosPeerFrame, NoFrameForAnEmptyOrOversizedBlock) {
  EXPECT_TRUE(BuildFrame({}).empty());
  EXPECT_TRUE(BuildFrame(std::vector<std::uint8_t>(kBlockSize + 1, 1)).empty());
}

}  // namespace
}  // namespace vorbex::dospeer
