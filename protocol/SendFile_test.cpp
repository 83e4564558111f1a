#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Console.h"
#include "platform/Process.h"
#include "protocol/CancelRun.h"
#include "protocol/Engines.h"
#include "testing/EngineTestPeer.h"

namespace vorbex::testing {
namespace {

using protocol::CAN;
using protocol::EOT;
using protocol::ESC;
using protocol::NAK;
using protocol::SUB;
using protocol::SYN;
using Reply = ReceiverPeer::Reply;

class SendFileTest : public EngineTest {
 protected:
  void Send(const Bytes& content) {
    PrepareSending(content);
    RunSender();
  }
  // Bytes that followed the last frame, as the peer saw them.
  Bytes AfterFrames() const { return peer.outside; }

  ReceiverPeer peer{Sim(), Line()};
};

TEST_F(SendFileTest, NineByteBlockGoesOutExactlyThenFiveEotPairs) {
  Send(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'});

  const Bytes expected = Join(
      {{0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39},
       Repeat(EOT, 10)});
  EXPECT_EQ(Sent(), expected);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{"LastBlock Processed!"});
  EXPECT_FALSE(Exists("VORBEX.ERR"));
  // A one-block file never gets a time estimate.
  EXPECT_EQ(EstimateText().substr(0, 11), "Calculating");
}

TEST_F(SendFileTest, EotPairsAreTenMillisecondsApart) {
  Send(PlainContent(100));

  ASSERT_EQ(AfterFrames(), Repeat(EOT, 10));
  for (std::size_t pair = 1; pair < 5; ++pair) {
    const std::uint64_t gap = peer.outsideMicros[2 * pair] - peer.outsideMicros[2 * pair - 2];
    EXPECT_GE(gap, 10000u) << "pair " << pair;
  }
}

// A receiver that draws its window for 0.6 s after the handshake and only
// then empties its ring still gets an empty file's end run and a one-frame
// file's frame: the sender starts a second after the handshake.
class SendFileSlowReceiverTest : public SendFileTest,
                                 public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SendFileSlowReceiverTest, SlowReceiverGetsTheFirstFrameAndTheEndRun) {
  const std::size_t size = GetParam();
  peer.deafUntilMicros = Sim().NowMicros() + 600'000;
  const Bytes content = PlainContent(size);
  Send(content);

  ASSERT_EQ(peer.frames.size(), size == 0 ? 0u : 1u);
  for (const ReceiverPeer::Frame& frame : peer.frames) EXPECT_EQ(frame.data, content);
  EXPECT_EQ(AfterFrames(), Repeat(EOT, 10));
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SendFileSlowReceiverTest, ::testing::Values(0u, 10u),
                         [](const ::testing::TestParamInfo<std::size_t>& size) {
                           return "Bytes" + std::to_string(size.param);
                         });

// A line that gives back what is sent: the SYN pairs inside the sender's
// own data come back in its verdict wait (the echo lags 20 ms, as through
// a serial server), and are not an acknowledgement.
TEST_F(SendFileTest, EchoedFrameIsNoAcknowledgement) {
  Bytes content = PlainContent(3000);
  for (std::size_t at = 0; at + 1 < content.size(); at += 64) content[at] = content[at + 1] = SYN;
  Line().OnByteSent(
      [this](std::uint8_t byte) { Line().Deliver({byte}, Sim().NowMicros() + 20'000); });
  Send(content);

  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().totalBytes, 0);
  EXPECT_THAT(platform::EndNoticeText(), ::testing::HasSubstr("echoes"));
  EXPECT_FALSE(Exists("VORBEX.LOG")) << ReadFile("VORBEX.LOG");
  EXPECT_FALSE(Exists("VORBEX.ERR")) << ReadFile("VORBEX.ERR");
}

// A receiver on an old PC does its accounting between its two SYN pairs:
// the second pair comes late, after the next (short) block is out. It is
// never the verdict on that block.
TEST_F(SendFileTest, LateSecondAcknowledgementIsNoVerdictOnTheNextBlock) {
  peer.answer = [](std::size_t frame, const ReceiverPeer::Frame&) -> std::vector<Reply> {
    if (frame == 0) return {{0, Repeat(SYN, 2)}, {60'000, Repeat(SYN, 2)}};
    return {};  // the last block is never answered
  };
  Send(PlainContent(2049));

  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(State().totalBytes, 2048);
  EXPECT_NE(ReadFile("VORBEX.ERR").find(" ** No response from RECV!"), std::string::npos);
  EXPECT_FALSE(Exists("VORBEX.LOG"));
}

// The sender goes on at a good verdict's first pair: its next frame is on
// the line while the receiver is still busy before its second pair.
TEST_F(SendFileTest, NextFrameCrossesALateSecondPair) {
  std::uint64_t firstPairMicros = 0;
  peer.answer = [&](std::size_t frame, const ReceiverPeer::Frame&) -> std::vector<Reply> {
    if (frame != 0) return ReceiverPeer::Accept();
    firstPairMicros = Sim().NowMicros();
    return {{0, Repeat(SYN, 2)}, {60'000, Repeat(SYN, 2)}};
  };
  const Bytes content = PlainContent(3000);
  Send(content);

  ASSERT_EQ(peer.frames.size(), 2u);
  EXPECT_LT(peer.frames[1].startMicros, firstPairMicros + 60'000);
  EXPECT_EQ(peer.frames[1].data, Slice(content, 2048, 952));
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

// A second pair lost on the line costs the first pair of the next verdict,
// whose second pair then accepts the block.
TEST_F(SendFileTest, LostSecondPairCostsNoBlock) {
  peer.answer = [](std::size_t frame, const ReceiverPeer::Frame&) -> std::vector<Reply> {
    if (frame == 0) return {{0, Repeat(SYN, 2)}};
    return ReceiverPeer::Accept();
  };
  const Bytes content = PlainContent(5000);
  Send(content);

  ASSERT_EQ(peer.frames.size(), 3u);
  EXPECT_EQ(State().totalBytes, 5000);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

struct Cutting {
  std::size_t size;
  std::vector<std::uint16_t> lengthFields;
};

class SendFileCuttingTest : public SendFileTest, public ::testing::WithParamInterface<Cutting> {};

// Every block but the last is full; a file of whole blocks ends on its last
// full block, and a one-byte last block has the length field 0. The data
// are full of control values and go out unchanged.
TEST_P(SendFileCuttingTest, FileGoesOutInBlocksThenEot) {
  const Cutting& cutting = GetParam();
  const Bytes content = MixedContent(cutting.size);
  Send(content);

  ASSERT_EQ(peer.frames.size(), cutting.lengthFields.size());
  Bytes carried;
  for (std::size_t i = 0; i < peer.frames.size(); ++i) {
    const ReceiverPeer::Frame& frame = peer.frames[i];
    EXPECT_EQ(frame.lengthField, cutting.lengthFields[i]) << "block " << i + 1;
    EXPECT_EQ(frame.crc, ReferenceCrc(frame.data)) << "block " << i + 1;
    carried.insert(carried.end(), frame.data.begin(), frame.data.end());
  }
  EXPECT_EQ(carried, content);
  EXPECT_EQ(AfterFrames(), Repeat(EOT, 10));
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(State().totalBytes, static_cast<std::int32_t>(cutting.size));
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{"LastBlock Processed!"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, SendFileCuttingTest,
                         ::testing::Values(Cutting{5000, {2047, 2047, 903}},
                                           Cutting{4096, {2047, 2047}}, Cutting{2049, {2047, 0}},
                                           Cutting{1, {0}}),
                         [](const ::testing::TestParamInfo<Cutting>& cutting) {
                           return "Bytes" + std::to_string(cutting.param.size);
                         });

TEST_F(SendFileTest, EmptyFileSendsOnlyTheEotPairs) {
  Send(Bytes{});

  EXPECT_EQ(Sent(), Repeat(EOT, 10));
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{"LastBlock Processed!"});
}

TEST_F(SendFileTest, EstimateIsShownOnceWhenBlockTwoIsAccepted) {
  std::uint32_t averageAfterBlockTwo = 0;
  peer.onFrame = [&](std::size_t index) {
    if (index == 2) averageAfterBlockTwo = State().averageCps;
  };
  Send(PlainContent(3 * 2048 + 10));

  ASSERT_EQ(peer.frames.size(), 4u);
  ASSERT_NE(averageAfterBlockTwo, 0);
  const std::string expected = protocol::FormatEstimate(averageAfterBlockTwo);
  EXPECT_EQ(EstimateText().substr(0, expected.size()), expected);
}

class SendFileResendTest : public SendFileTest, public ::testing::WithParamInterface<int> {};

// Block 2 is refused `refusals` times: it goes out again with the same
// header and data, "Resend #" and the count show meanwhile, the block after
// it is the file's third, and the next new block writes "Allok!   ".
TEST_P(SendFileResendTest, RefusedBlockIsSentAgainUnchanged) {
  const int refusals = GetParam();
  std::vector<std::string> statusDuringResend;
  peer.answer = [&](std::size_t index, const ReceiverPeer::Frame&) {
    if (index >= 2 && index <= static_cast<std::size_t>(refusals) + 1)
      statusDuringResend.push_back(StatusText(9));
    const bool refuse = index >= 1 && index <= static_cast<std::size_t>(refusals);
    return refuse ? ReceiverPeer::Refuse() : ReceiverPeer::Accept();
  };
  const Bytes content = PlainContent(4 * 2048);
  Send(content);

  const std::size_t copies = static_cast<std::size_t>(refusals) + 1;
  ASSERT_EQ(peer.frames.size(), 3 + copies);
  for (std::size_t copy = 1; copy <= copies; ++copy) {
    EXPECT_EQ(peer.frames[copy].data, Slice(content, 2048, 2048));
    EXPECT_EQ(peer.frames[copy].crc, peer.frames[1].crc);
    EXPECT_EQ(peer.frames[copy].lengthField, 2047);
  }
  EXPECT_EQ(peer.frames[copies + 1].data, Slice(content, 4096, 2048));
  std::vector<std::string> expected;
  for (int n = 1; n <= refusals; ++n) expected.push_back("Resend #" + std::to_string(n));
  EXPECT_EQ(statusDuringResend, expected);
  EXPECT_EQ(StatusText(9), "Allok!   ");
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(State().totalBytes, 4 * 2048);
}

INSTANTIATE_TEST_SUITE_P(Refusals, SendFileResendTest, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& refusals) {
                           return "Refused" + std::to_string(refusals.param) + "Times";
                         });

TEST_F(SendFileTest, NakPairDuringDataStopsTheBlockAndStartsItAgain) {
  peer.interrupt = [](std::size_t index, std::size_t dataBytes) {
    return index == 0 && dataBytes == 100 ? Repeat(NAK, 6) : Bytes{};
  };
  const Bytes content = PlainContent(3000);
  Send(content);

  ASSERT_EQ(peer.frames.size(), 3u);
  EXPECT_FALSE(peer.frames[0].complete);
  // Stopped within a few byte times of the NAK pair's arrival.
  EXPECT_LT(peer.frames[0].data.size(), 115u);
  EXPECT_EQ(peer.frames[1].data, Slice(content, 0, 2048));
  EXPECT_EQ(peer.frames[2].data, Slice(content, 2048, 952));
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

TEST_F(SendFileTest, ResendShowsItsCountAfterNak) {
  std::string statusOfResend;
  peer.interrupt = [](std::size_t index, std::size_t dataBytes) {
    return index == 0 && dataBytes == 100 ? Repeat(NAK, 6) : Bytes{};
  };
  peer.onFrame = [&](std::size_t index) {
    if (index == 1) statusOfResend = StatusText(9);
  };
  Send(PlainContent(3000));

  EXPECT_EQ(statusOfResend, "Resend #1");
}

// A NAK pair after the data is a miss, and the second acknowledgement pair
// of a block is never a verdict on the next one.
TEST_F(SendFileTest, StrayRepliesInTheVerdictWaitAreNotVerdicts) {
  peer.answer = [](std::size_t index, const ReceiverPeer::Frame&) -> std::vector<Reply> {
    if (index == 0) return {{0, Repeat(NAK, 6)}, {30000, Repeat(SYN, 4)}};
    if (index == 1) return {{0, Repeat(SYN, 2)}, {3000, Repeat(SYN, 2)}};
    if (index == 2) return ReceiverPeer::Refuse();
    return ReceiverPeer::Accept();
  };
  const Bytes content = PlainContent(3 * 2048 + 5);
  Send(content);

  ASSERT_EQ(peer.frames.size(), 5u);
  EXPECT_EQ(peer.frames[0].data, Slice(content, 0, 2048));
  EXPECT_EQ(peer.frames[1].data, Slice(content, 2048, 2048));
  EXPECT_EQ(peer.frames[2].data, Slice(content, 4096, 2048));
  EXPECT_EQ(peer.frames[3].data, Slice(content, 4096, 2048));
  EXPECT_EQ(peer.frames[4].data, Slice(content, 6144, 5));
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

// A cancel run holds the line about half a second beyond the rest of a
// frame it must finish (at least 10 CAN, never more than a frame's worth),
// and about a second and a half at most in all, so a slow line is soon
// free again.
struct LineSpeed {
  std::uint32_t charactersPerSecond;
  std::size_t runBeyondFrame;  // half a second of line, 10 to 2054 CAN
  std::size_t longestRun;      // a second and a half of line
};

std::string LineSpeedName(const ::testing::TestParamInfo<LineSpeed>& speed) {
  return "Baud" + std::to_string(speed.param.charactersPerSecond * 10);
}

class SendFileCancelRunTest : public SendFileTest, public ::testing::WithParamInterface<LineSpeed> {
 protected:
  void SetUp() override { Line().SetCharactersPerSecond(GetParam().charactersPerSecond); }
  // The CAN bytes at the end of what the program sent.
  std::size_t TrailingCancelRun() {
    const auto other =
        std::find_if(Sent().rbegin(), Sent().rend(), [](std::uint8_t byte) { return byte != CAN; });
    return static_cast<std::size_t>(other - Sent().rbegin());
  }
  static std::uint64_t LineMicros(std::size_t characters) {
    return characters * 1'000'000u / GetParam().charactersPerSecond;
  }
};

TEST_P(SendFileCancelRunTest, BlockRefusedEightTimesGivesUpAndFails) {
  peer.answer = [](std::size_t, const ReceiverPeer::Frame&) { return ReceiverPeer::Refuse(); };
  Send(PlainContent(500));

  EXPECT_EQ(peer.frames.size(), 8u);
  for (const ReceiverPeer::Frame& frame : peer.frames) EXPECT_EQ(frame.data, peer.frames[0].data);
  EXPECT_EQ(AfterFrames(), Repeat(CAN, GetParam().runBeyondFrame));
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(LogMessages("VORBEX.ERR"), std::vector<std::string>{" ** > 6 Retries of Block send!"});
  EXPECT_FALSE(Exists("VORBEX.LOG"));
}

TEST_P(SendFileCancelRunTest, ReceiverCanPairInTheVerdictWaitEndsAndFails) {
  peer.answer = [](std::size_t, const ReceiverPeer::Frame&) { return ReceiverPeer::Cancel(); };
  Send(PlainContent(3000));

  EXPECT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(AfterFrames(), Repeat(CAN, GetParam().runBeyondFrame));
  EXPECT_LE(LineMicros(AfterFrames().size()), 520'000u);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{"Recv sent a CAN!"});
}

// The data were cut short: a receiver still taking them (the pair may have
// been noise) first takes the rest of the frame, then sees the run; on a
// slow line the whole run stays within its bound.
TEST_P(SendFileCancelRunTest, ReceiverCanPairDuringDataStopsTheBlockAndFails) {
  peer.interrupt = [](std::size_t index, std::size_t dataBytes) {
    return index == 0 && dataBytes == 100 ? Repeat(CAN, 10) : Bytes{};
  };
  Send(PlainContent(3000));

  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_LT(peer.frames[0].data.size(), 115u);
  const std::size_t run = TrailingCancelRun();
  ASSERT_GT(Sent().size(), run + 6);
  const std::size_t dataSent = Sent().size() - run - 6;
  EXPECT_EQ(run,
            std::min(kBlockSize - dataSent + GetParam().runBeyondFrame, GetParam().longestRun));
  EXPECT_LE(LineMicros(run), 1'520'000u);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(LogMessages("VORBEX.LOG"),
            (std::vector<std::string>{" ** Rcvr sent a CAN!", "Recv sent a CAN!"}));
}

INSTANTIATE_TEST_SUITE_P(Speeds, SendFileCancelRunTest,
                         ::testing::Values(LineSpeed{240, 120, 360}, LineSpeed{960, 480, 1440},
                                           LineSpeed{11520, 2054, 17441}),
                         LineSpeedName);

// Ends that need no pair from the receiver, down to 300 baud.
class SendFileSlowLineTest : public SendFileCancelRunTest {};

// About 21 ms per empty poll: the engine gives up some 21 seconds after the
// block's last byte, and cancels.
TEST_P(SendFileSlowLineTest, SilentReceiverEndsAfterAThousandMissesAndFails) {
  peer.answer = [](std::size_t, const ReceiverPeer::Frame&) { return std::vector<Reply>{}; };
  Send(PlainContent(300));

  EXPECT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(peer.outside, Repeat(CAN, GetParam().runBeyondFrame));
  EXPECT_EQ(sender.idleCount, 1001);
  EXPECT_GE(ElapsedMs(), 21000u);
  EXPECT_LT(ElapsedMs(), 45000u);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(LogMessages("VORBEX.ERR"), std::vector<std::string>{" ** No response from RECV!"});
}

// The abort key's run of 128 CAN, shortened where it would hold the line
// for more than about a second and a half.
TEST_P(SendFileSlowLineTest, AbortKeyRunStaysWithinTheBound) {
  peer.interrupt = [&](std::size_t, std::size_t dataBytes) {
    if (dataBytes == 50) Sim().QueueKey(ESC);
    return Bytes{};
  };
  Send(PlainContent(100));

  EXPECT_EQ(AfterFrames(), Repeat(CAN, std::min<std::size_t>(128, GetParam().longestRun)));
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SendFileSlowLineTest,
                         ::testing::Values(LineSpeed{30, 15, 45}, LineSpeed{60, 30, 90},
                                           LineSpeed{11520, 2054, 17441}),
                         LineSpeedName);

// Noise in the verdict wait counts one miss per byte; a broken pair is
// dropped without a miss, and a whole pair still counts.
TEST_F(SendFileTest, NoiseAndBrokenPairsBeforeTheVerdict) {
  peer.answer = [](std::size_t, const ReceiverPeer::Frame&) -> std::vector<Reply> {
    return {{0, Join({Bytes{'x', 'y', SYN, 'z', SUB, 'w', CAN, 'v'}, Repeat(SYN, 4)})}};
  };
  Send(PlainContent(300));

  EXPECT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(sender.idleCount, 2);
  EXPECT_EQ(AfterFrames(), Repeat(EOT, 10));
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

struct AbortCase {
  std::uint8_t key;
  bool duringData;  // else while the verdict is awaited
};

class SendFileAbortTest : public SendFileTest, public ::testing::WithParamInterface<AbortCase> {};

// The abort key is acted on only between blocks: after the data step (no
// verdict wait follows) or at the end of the cycle.
TEST_P(SendFileAbortTest, AbortKeySends128CanAndFails) {
  const AbortCase& abort = GetParam();
  peer.answer = [](std::size_t, const ReceiverPeer::Frame&) -> std::vector<Reply> {
    return {{20000, Repeat(protocol::SYN, 4)}};
  };
  if (abort.duringData) {
    peer.interrupt = [&](std::size_t, std::size_t dataBytes) {
      if (dataBytes == 50) Sim().QueueKey(abort.key);
      return Bytes{};
    };
  } else {
    peer.onFrame = [&](std::size_t) { Sim().QueueKey(abort.key, Sim().NowMicros() + 5000); };
  }
  Send(PlainContent(5000));

  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_TRUE(peer.frames[0].complete);
  EXPECT_EQ(AfterFrames(), Repeat(CAN, 128));
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_EQ(sender.finished, abort.duringData);
  EXPECT_EQ(State().totalBytes, abort.duringData ? 0 : 2048);
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{"Send Aborted from Keyboard!"});
}

INSTANTIATE_TEST_SUITE_P(Keys, SendFileAbortTest,
                         ::testing::Values(AbortCase{ESC, true}, AbortCase{CAN, true},
                                           AbortCase{ESC, false}, AbortCase{CAN, false}),
                         [](const ::testing::TestParamInfo<AbortCase>& abortCase) {
                           return std::string(abortCase.param.key == ESC ? "Esc" : "Can") +
                                  (abortCase.param.duringData ? "DuringData" : "AwaitingVerdict");
                         });

TEST_F(SendFileTest, KeyWithoutCharacterCodeDoesNotAbort) {
  peer.onFrame = [&](std::size_t index) {
    if (index == 0) {
      Sim().QueueKey(0);
      Sim().QueueKey(CAN);  // the scan code of the key, not a Ctrl-X
    }
  };
  Send(PlainContent(3000));

  EXPECT_EQ(peer.frames.size(), 2u);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(AfterFrames(), Repeat(EOT, 10));
}

class SendFileCarrierTest : public SendFileTest, public ::testing::WithParamInterface<bool> {};

// Carrier lost during the data or in the verdict wait: the engine ends at
// once, failed, and puts nothing more on the line.
TEST_P(SendFileCarrierTest, LostCarrierEndsAndFails) {
  const bool duringData = GetParam();
  peer.answer = [](std::size_t, const ReceiverPeer::Frame&) { return std::vector<Reply>{}; };
  if (duringData) {
    peer.interrupt = [&](std::size_t, std::size_t dataBytes) {
      if (dataBytes == 100) Line().SetCarrier(false);
      return Bytes{};
    };
  } else {
    peer.onFrame = [&](std::size_t) { Line().SetCarrier(false); };
  }
  Send(PlainContent(5000));

  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(peer.frames[0].complete, !duringData);
  if (duringData) {
    EXPECT_LE(peer.frames[0].data.size(), 102u);
  }
  EXPECT_TRUE(peer.outside.empty());
  EXPECT_LT(ElapsedMs(), 2000u);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_FALSE(Exists("VORBEX.LOG"));
  EXPECT_FALSE(Exists("VORBEX.ERR"));
}

INSTANTIATE_TEST_SUITE_P(Moments, SendFileCarrierTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& duringData) {
                           return duringData.param ? "DuringData" : "AfterTheFrame";
                         });

TEST_F(SendFileTest, StalledTransmitterEndsAsALostCarrier) {
  peer.interrupt = [&](std::size_t, std::size_t dataBytes) {
    if (dataBytes == 100) Line().SetCts(false);
    return Bytes{};
  };
  Send(PlainContent(5000));

  EXPECT_TRUE(serial::LineLost());
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_FALSE(peer.frames[0].complete);
}

// A long cancel run (a frame's worth at this speed) does not outlast the
// line: it stops soon after the carrier is gone.
TEST_F(SendFileTest, CancelRunStopsSoonAfterTheCarrierGoes) {
  PrepareSending(PlainContent(10));
  Sim().At(Sim().NowMicros() + 20'000, [&] { Line().SetCarrier(false); });
  RunEngine([] { protocol::SendCancelRun(0); });

  EXPECT_GE(Sent().size(), 128u);
  EXPECT_LE(Sent().size(), 20 * 12 + 128u)
      << "about 12 characters a millisecond, then one run of 128 at most";
  EXPECT_EQ(Sent(), Repeat(CAN, Sent().size()));
}

// The end run is the sender's last word: a carrier that is gone before its
// last pair went out may have kept the end from the receiver, so the
// transfer fails; a carrier lost after it does not matter.
struct EndRunCarrier {
  std::uint64_t dropAfterMs;  // after the last block's data
  bool fails;
};

class SendFileEndRunCarrierTest : public SendFileTest,
                                  public ::testing::WithParamInterface<EndRunCarrier> {};

TEST_P(SendFileEndRunCarrierTest, CarrierLostDuringTheEndRun) {
  const EndRunCarrier& moment = GetParam();
  peer.onFrame = [&](std::size_t frame) {
    if (frame == 1)
      Sim().At(Sim().NowMicros() + moment.dropAfterMs * 1000, [&] { Line().SetCarrier(false); });
  };
  Send(PlainContent(4096));

  ASSERT_EQ(peer.frames.size(), 2u);
  EXPECT_EQ(peer.outside.size() < 10, moment.fails);
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome == TransferOutcome::Failed, moment.fails);
}

INSTANTIATE_TEST_SUITE_P(Moments, SendFileEndRunCarrierTest,
                         ::testing::Values(EndRunCarrier{25, true}, EndRunCarrier{48, false}),
                         [](const ::testing::TestParamInfo<EndRunCarrier>& carrier) {
                           return "DropAfter" + std::to_string(carrier.param.dropAfterMs) + "ms";
                         });

// The file is sent as it was when the send began. One that shrinks while
// it is sent ends the send as a failure, with a cancel run and a notice
// that names it, and no block made of bytes the file did not give; one
// that grows is sent at its starting size.
struct Change {
  std::size_t newSize;
  std::size_t framesSent;  // complete frames, each a slice of the start's contents
  bool fails;
};

class SendFileChangingSourceTest : public SendFileTest,
                                   public ::testing::WithParamInterface<Change> {};

TEST_P(SendFileChangingSourceTest, FileChangedWhileItIsSent) {
  const Change& change = GetParam();
  const Bytes content = PlainContent(40000);
  // The read that follows the first frame's data has already been done
  // when the peer has the whole frame: the next read meets the change.
  peer.onFrame = [&](std::size_t index) {
    if (index == 0) std::filesystem::resize_file("SEND.DAT", change.newSize);
  };
  Send(content);

  ASSERT_EQ(peer.frames.size(), change.framesSent);
  for (std::size_t i = 0; i < peer.frames.size(); ++i) {
    EXPECT_TRUE(peer.frames[i].complete);
    EXPECT_EQ(peer.frames[i].data, Slice(content, i * kBlockSize, kBlockSize)) << "block " << i + 1;
  }
  EXPECT_TRUE(sender.finished);
  EXPECT_EQ(State().outcome == TransferOutcome::Failed, change.fails);
  if (change.fails) {
    EXPECT_EQ(AfterFrames(), Repeat(CAN, 2054));
    EXPECT_EQ(platform::EndNoticeText(),
              "SEND.DAT changed while it was sent: it is now shorter than the 40000 bytes it had "
              "at the start\n");
    EXPECT_FALSE(Exists("VORBEX.LOG"));
    EXPECT_FALSE(Exists("VORBEX.ERR"));
  } else {
    EXPECT_EQ(AfterFrames(), Repeat(EOT, 10));
    EXPECT_EQ(State().totalBytes, 40000);
    EXPECT_EQ(platform::EndNoticeText(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, SendFileChangingSourceTest,
                         ::testing::Values(Change{3000, 2, true}, Change{5000, 2, true},
                                           Change{4096, 2, true}, Change{0, 2, true},
                                           Change{50000, 20, false}),
                         [](const ::testing::TestParamInfo<Change>& change) {
                           return "NewSize" + std::to_string(change.param.newSize);
                         });

// Shorter than its size at the start before the first read: nothing but
// the cancel run goes out.
TEST_F(SendFileTest, FileShorterThanItsSizeAtTheStartSendsOnlyTheCancelRun) {
  PrepareSending(PlainContent(4096));
  std::filesystem::resize_file("SEND.DAT", 1000);
  RunSender();

  EXPECT_TRUE(peer.frames.empty());
  EXPECT_EQ(Sent(), Repeat(CAN, 2054));
  EXPECT_EQ(State().outcome, TransferOutcome::Failed);
  EXPECT_NE(platform::EndNoticeText().find("changed while it was sent"), std::string::npos);
}

}  // namespace
}  // namespace vorbex::testing
