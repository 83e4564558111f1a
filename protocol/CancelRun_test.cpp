#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/CancelRun.h"
#include "protocol/Engines.h"
#include "testing/EngineTestPeer.h"

namespace vorbex::testing {
namespace {

using protocol::CAN;

class CancelRunReceiverTest : public EngineTest,
                              public ::testing::WithParamInterface<std::uint32_t> {};

// A receiver behind the line (it hunts through loose bytes, 20 ms each)
// finds a sender's cancel run waiting in its ring behind a block that it
// refuses. The run is as long as a sender makes it at that speed, shorter
// on a slow line; emptying the ring keeps it all the same, so the receive
// ends at once.
TEST_P(CancelRunReceiverTest, RunWaitingBehindARefusedBlockEndsTheReceive) {
  Line().SetCharactersPerSecond(GetParam());
  PrepareReceiving();
  const std::uint16_t senderRun = protocol::CancelRunBeyondFrame(serial::CharacterMicros());
  Bytes frame = MakeFrame(PlainContent(10));
  frame[4] ^= 0x01;  // a CRC that does not match
  Line().Deliver(Join({PlainContent(300), frame, Repeat(CAN, senderRun)}));
  RunReceiver();

  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{" ** Sender sent CAN!"});
  EXPECT_LT(ElapsedMs(), 10000u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, CancelRunReceiverTest,
                         ::testing::Values(60, 240),  // characters per second
                         [](const ::testing::TestParamInfo<std::uint32_t>& speed) {
                           return "Baud" + std::to_string(speed.param * 10);
                         });

// The rule from 50 to 921600 baud: the run past a frame holds the line
// about half a second (never below 10 CAN, never above a frame's worth),
// the whole run no more than about a second and a half, and a receiver's
// evidence of a cancel run always stays below the run itself.
TEST(CancelRunRule, HoldsTheLineAsLongAsItMustAndNoLonger) {
  constexpr std::uint32_t kFrame = kBlockSize + 6;
  for (std::uint32_t baud : {50u, 110u, 300u, 600u, 1200u, 2400u, 9600u, 19200u, 38400u, 57600u,
                             115200u, 230400u, 921600u}) {
    SCOPED_TRACE(baud);
    const std::uint32_t characterMicros = 10'000'000u / baud;
    const std::uint32_t beyond = protocol::CancelRunBeyondFrame(characterMicros);
    EXPECT_GE(beyond, 10u);
    EXPECT_LE(beyond, kFrame);
    if (beyond > 10 && beyond < kFrame) {
      EXPECT_LE(beyond * characterMicros, 500'000u);
      EXPECT_GT((beyond + 1) * characterMicros, 500'000u);
    }
    EXPECT_LT(protocol::CancelRunEvidence(characterMicros), beyond);
    EXPECT_LE(protocol::CancelRunEvidence(characterMicros), 32u);

    // A whole block still owed is covered, and the run beyond it sent,
    // where that fits in a second and a half; elsewhere the run sends what
    // fits (below about 75 baud the least run beyond a frame is all).
    EXPECT_EQ(protocol::CancelRunLength(0, characterMicros), beyond);
    const std::uint32_t withBlock = protocol::CancelRunLength(kBlockSize, characterMicros);
    if ((kBlockSize + beyond) * characterMicros <= 1'500'000u) {
      EXPECT_EQ(withBlock, kBlockSize + beyond);
    } else if (withBlock > beyond) {
      EXPECT_LE(withBlock * characterMicros, 1'500'000u);
      EXPECT_GT((withBlock + 1) * characterMicros, 1'500'000u);
    }
  }
}

}  // namespace
}  // namespace vorbex::testing
