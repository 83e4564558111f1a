/*
 * Drives the controller alone through its ports and request lines, with Acknowledge playing the
 * processor that takes an interrupt. Request lines stay high until set again, so clearing an
 * in-service bit can make the same IRQ deliverable at once.
 */
#include "platform/hw/Pic8259.h"

#include <gtest/gtest.h>

namespace vorbex::platform::hw {
namespace {

TEST(Pic8259, DeliversOnlyUnmaskedRequestsNotInService) {
  Pic8259 pic;
  pic.SetRequestLines(1u << 4);
  EXPECT_EQ(pic.Deliverable(), std::nullopt) << "IRQ 4 is masked after boot";

  // The boot mask 0xB8 with bit 4 (0x10) cleared gives 0xA8.
  pic.Write(kPicDataPort, 0xA8);  // IRQ 4 unmasked
  EXPECT_EQ(pic.Read(kPicDataPort), 0xA8);
  EXPECT_EQ(pic.Deliverable(), 4);

  pic.Acknowledge(4);
  EXPECT_EQ(pic.Deliverable(), std::nullopt) << "no re-entry while in service";
  pic.Write(kPicCommandPort, kPicNonSpecificEoi);
  EXPECT_EQ(pic.InService(), 0);
  EXPECT_EQ(pic.Deliverable(), 4);
}

TEST(Pic8259, EndOfInterruptClearsTheHighestPriorityInService) {
  Pic8259 pic;
  pic.Write(kPicDataPort, 0x00);
  pic.Acknowledge(4);
  pic.Acknowledge(3);
  pic.SetRequestLines(1u << 4);
  EXPECT_EQ(pic.Deliverable(), std::nullopt);

  pic.Write(kPicCommandPort, kPicNonSpecificEoi);
  EXPECT_EQ(pic.InService(), 1u << 4) << "IRQ 3 outranks IRQ 4";
  pic.Write(kPicCommandPort, kPicReadIsr);
  EXPECT_EQ(pic.Read(kPicCommandPort), 1u << 4);

  // 0x60 | 4 = 0x64 names IRQ 4 itself, so no priority search is made.
  pic.Write(kPicCommandPort, static_cast<std::uint8_t>(kPicSpecificEoi | 4));
  EXPECT_EQ(pic.InService(), 0);
  pic.Write(kPicCommandPort, kPicReadIrr);
  EXPECT_EQ(pic.Read(kPicCommandPort), 1u << 4);
}

TEST(Pic8259, HigherPriorityRequestWinsAndLowerWaitsBehindInService) {
  Pic8259 pic;
  pic.Write(kPicDataPort, 0x00);
  pic.SetRequestLines((1u << 3) | (1u << 4));
  EXPECT_EQ(pic.Deliverable(), 3);
  pic.Acknowledge(3);
  // IRQ 4 is requested and unmasked, but the scan stops at in-service bit 3.
  EXPECT_EQ(pic.Deliverable(), std::nullopt);
}

}  // namespace
}  // namespace vorbex::platform::hw
