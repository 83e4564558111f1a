#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Process.h"
#include "protocol/Engines.h"
#include "testing/EngineTestPeer.h"

namespace vorbex::testing {
namespace {

using protocol::CAN;
using protocol::ENQ;
using protocol::EOT;
using protocol::ESC;
using protocol::NAK;
using protocol::SUB;
using protocol::SYN;

class ReceiveFileTest : public EngineTest {
 protected:
  void Receive() {
    PrepareReceiving();
    RunReceiver();
  }
  void ReceiveFrom(SenderPeer& peer) {
    PrepareReceiving();
    peer.Start();
    RunReceiver();
  }
  void ExpectAborted() {
    EXPECT_EQ(State().outcome, TransferOutcome::Failed);
    EXPECT_NE(State().outcome, TransferOutcome::Running);
    EXPECT_FALSE(receiver.lastBlock);
  }
};

struct Arrival {
  std::size_t size;
  std::size_t blocks;
  bool endsOnEot;  // a file of whole blocks (or none) ends on the EOT pair
};

class ReceiveFileArrivalTest : public ReceiveFileTest,
                               public ::testing::WithParamInterface<Arrival> {};

// Each good block is answered with exactly four SYN; a block shorter than
// 2048 bytes ends the receive, a file of whole blocks ends on the EOT pair.
// Control values inside the data are data.
TEST_P(ReceiveFileArrivalTest, FileArrivesWhole) {
  const Arrival& arrival = GetParam();
  const Bytes content = MixedContent(arrival.size);
  SenderPeer peer(Sim(), Line(), content);
  ReceiveFrom(peer);

  EXPECT_EQ(Sent(), Repeat(SYN, 4 * arrival.blocks));
  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_TRUE(receiver.lastBlock);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(State().totalBytes, static_cast<std::int32_t>(arrival.size));
  const std::vector<std::string> expected =
      arrival.endsOnEot
          ? std::vector<std::string>{" ** RECV got EOT!", " ** LastBlock Processed by RECV!"}
          : std::vector<std::string>{" ** LastBlock Processed by RECV!"};
  EXPECT_EQ(LogMessages("VORBEX.LOG"), expected);
  EXPECT_FALSE(Exists("VORBEX.ERR"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiveFileArrivalTest,
                         ::testing::Values(Arrival{5000, 3, false}, Arrival{4096, 2, true},
                                           Arrival{9, 1, false}, Arrival{2049, 2, false},
                                           Arrival{1, 1, false}, Arrival{0, 0, true}),
                         [](const ::testing::TestParamInfo<Arrival>& arrival) {
                           return "Bytes" + std::to_string(arrival.param.size);
                         });

// A block whose frame lead was damaged is read by the hunt as loose bytes.
// An EOT pair among its data is not the sender's end: the rest of the block
// follows it, the receiver asks for the block again, and the file arrives
// whole.
struct LostLead {
  const char* name;
  Bytes content;
};

class ReceiveFileLostLeadTest : public ReceiveFileTest,
                                public ::testing::WithParamInterface<LostLead> {};

TEST_P(ReceiveFileLostLeadTest, EotPairInsideDataIsNotTheEnd) {
  const Bytes& content = GetParam().content;
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t block, int attempt, Bytes& frame) {
    if (block == 0 && attempt == 0) frame[0] = 'X';
  };
  ReceiveFrom(peer);

  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_TRUE(receiver.lastBlock);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  const Bytes noReceive = Join({Repeat(NAK, 4), Repeat(SUB, 4)});
  EXPECT_NE(std::search(Sent().begin(), Sent().end(), noReceive.begin(), noReceive.end()),
            Sent().end());
}

Bytes WithEotPairAt(Bytes content, std::size_t at) {
  content[at] = EOT;
  content[at + 1] = EOT;
  return content;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ReceiveFileLostLeadTest,
    ::testing::Values(LostLead{"PairInPlainData", WithEotPairAt(PlainContent(3000), 100)},
                      LostLead{"AllEot", Repeat(EOT, 3000)},
                      LostLead{"EotRunEndsAShortBlock", Join({PlainContent(95), Repeat(EOT, 5)})}),
    [](const ::testing::TestParamInfo<LostLead>& lead) { return lead.param.name; });

// A damaged length field that is too short ends the data step early: the
// block is refused, and the rest of its frame, here a run of EOT, comes in
// the next hunt. It is never the end, which only follows an accepted block.
TEST_F(ReceiveFileTest, FrameTailAfterARefusalIsNotTheEnd) {
  PrepareReceiving();
  Bytes frame = MakeFrame(Join({PlainContent(10), Repeat(EOT, 6)}));
  frame[2] = 9;  // ten bytes announced where sixteen follow
  Line().Deliver(Bytes(frame.begin(), frame.end() - 6));
  Line().Deliver(Repeat(EOT, 6), Sim().NowMicros() + 100'000);
  Line().Deliver(Repeat(CAN, 4), Sim().NowMicros() + 3'000'000);
  RunReceiver();

  ExpectAborted();
  EXPECT_EQ(Bytes(Sent().begin(), Sent().begin() + 4), Repeat(SUB, 4));
}

// A receiver behind the line (it hunts through loose bytes, 20 ms each)
// finds the sender's whole cancel run waiting in its ring behind a block it
// then refuses: emptying the ring there keeps the run, so the receive ends.
TEST_F(ReceiveFileTest, CancelRunWaitingBehindARefusedBlockEndsTheReceive) {
  PrepareReceiving();
  Bytes frame = MakeFrame(PlainContent(100));
  frame[2] = 0xFF;  // 2048 bytes announced, 100 follow
  frame[3] = 0x07;
  Line().Deliver(Join({PlainContent(30), frame, Repeat(CAN, 2048 + 128)}));
  RunReceiver();

  ExpectAborted();
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{" ** Sender sent CAN!"});
  EXPECT_LT(ElapsedMs(), 5000u);
}

// Noise after the handshake that holds an EOT pair followed by more noise
// is not an end: the receive goes on until the sender's CAN pair.
TEST_F(ReceiveFileTest, EotPairInNoiseIsNotTheEnd) {
  PrepareReceiving();
  Line().Deliver({'n', 0x93, EOT, EOT, 'o', 0x7F, 'i', EOT, 's', 'e'});
  Line().Deliver(Repeat(CAN, 10), Sim().NowMicros() + 3'000'000);
  RunReceiver();

  ExpectAborted();
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{" ** Sender sent CAN!"});
}

// Noise on the sender's end run itself: one byte of the five pairs damaged,
// wherever it is, still ends the receive with the whole file.
class ReceiveFileNoisyEndTest : public ReceiveFileTest,
                                public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ReceiveFileNoisyEndTest, DamagedEndRunStillEnds) {
  const std::size_t position = GetParam();
  const Bytes content = MixedContent(4096);
  SenderPeer peer(Sim(), Line(), content);
  peer.endRun[position] = static_cast<std::uint8_t>(EOT ^ (1u << (position % 8)));
  ReceiveFrom(peer);

  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_TRUE(receiver.lastBlock);
  EXPECT_NE(State().outcome, TransferOutcome::Running);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

INSTANTIATE_TEST_SUITE_P(Positions, ReceiveFileNoisyEndTest, ::testing::Range<std::size_t>(0, 10));

// A real end run touched by noise more than the rule above allows (a stray
// byte before it, a byte damaged in two bits) is asked about: a finished
// sender stays silent, so the file is kept. A cancel run right after the
// end run is honoured: the sender gave up.
struct TouchedEnd {
  const char* name;
  Bytes endRun;
  bool kept;
};

class ReceiveFileTouchedEndTest : public ReceiveFileTest,
                                  public ::testing::WithParamInterface<TouchedEnd> {};

TEST_P(ReceiveFileTouchedEndTest, EndRunIsTakenUnlessACancelFollows) {
  const TouchedEnd& c = GetParam();
  const Bytes content = MixedContent(2048);
  SenderPeer peer(Sim(), Line(), content);
  peer.endRun = c.endRun;
  ReceiveFrom(peer);

  EXPECT_NE(State().outcome, TransferOutcome::Running);
  EXPECT_EQ(receiver.lastBlock, c.kept);
  EXPECT_EQ(State().outcome == TransferOutcome::Failed, !c.kept);
  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_THAT(LogMessages("VORBEX.LOG"),
              ::testing::Contains(c.kept ? " ** RECV got EOT!" : " ** Sender sent CAN!"));
  EXPECT_LT(ElapsedMs(), 10'000u);
}

Bytes DamagedInTwoBits(std::size_t at) {
  Bytes run = Repeat(EOT, 10);
  run[at] = 0x07;
  return run;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveFileTouchedEndTest,
    ::testing::Values(TouchedEnd{"NoiseByteBefore", Join({{0x5A}, Repeat(EOT, 10)}), true},
                      TouchedEnd{"FirstByteInTwoBits", DamagedInTwoBits(0), true},
                      TouchedEnd{"SecondByteInTwoBits", DamagedInTwoBits(1), true},
                      TouchedEnd{"LateByteInTwoBits", DamagedInTwoBits(6), true},
                      TouchedEnd{"CancelRunAfter", Join({Repeat(EOT, 10), Repeat(CAN, 10)}),
                                 false}),
    [](const ::testing::TestParamInfo<TouchedEnd>& param) { return param.param.name; });

// A carrier that goes while a touched end run is asked about proves
// nothing (it can go at any time): the file is not kept on it.
TEST_F(ReceiveFileTest, CarrierLostWhileAnEndRunIsAskedAboutKeepsNothing) {
  const Bytes content = MixedContent(2048);
  SenderPeer peer(Sim(), Line(), content);
  peer.endRun = Join({{0x5A}, Repeat(EOT, 10)});
  peer.onByte = [&](std::uint8_t byte) {
    if (byte == NAK) Sim().At(Sim().NowMicros() + 100'000, [&] { Line().SetCarrier(false); });
  };
  ReceiveFrom(peer);

  ExpectAborted();
}

// What looks like a touched end run but comes from a live sender (it lost
// its frame): the sender answers the no-receive signal with its block, and
// the receive goes on.
TEST_F(ReceiveFileTest, LiveSenderAnswersWhereAnEndRunSeemedTouched) {
  const Bytes content = MixedContent(3000);
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t block, int attempt, Bytes& frame) {
    if (block == 1 && attempt == 0) frame = {0x5A, EOT, EOT, EOT};
  };
  ReceiveFrom(peer);

  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_TRUE(receiver.lastBlock);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

// The sender did not hear this side's answer to the handshake (noise) and
// still sends its ENQ pairs: they are answered again, and its first frame
// is taken when it comes.
TEST_F(ReceiveFileTest, SenderStillInItsHandshakeIsAnsweredAgain) {
  PrepareReceiving();
  Line().Deliver({ENQ, ENQ});
  Line().Deliver(MakeFrame({'o', 'k'}), Sim().NowMicros() + 2'000'000);
  RunReceiver();

  EXPECT_EQ(Sent(), Join({Repeat(ENQ, 2), Repeat(SYN, 4)}));
  EXPECT_EQ(ReceivedFile(), (Bytes{'o', 'k'}));
}

// A header byte that does not come in time makes the header bad; it is
// never read as a byte 0 (which would make a one-byte block of 0 whose CRC
// is 0 match a header of zeros).
TEST_F(ReceiveFileTest, HeaderByteTimeOutIsABadHeader) {
  PrepareReceiving();
  Line().Deliver({SYN, SYN});
  Line().Deliver({0x00}, Sim().NowMicros() + 5'000'000);
  Line().Deliver(Repeat(CAN, 10), Sim().NowMicros() + 8'000'000);
  RunReceiver();

  ExpectAborted();
  EXPECT_EQ(State().totalBytes, 0);
  EXPECT_EQ(Bytes(Sent().begin(), Sent().begin() + 6), Repeat(NAK, 6));
}

// Each block is in the file before its acknowledgement goes out, so a
// write that fails can never leave the sender believing the block arrived.
TEST_F(ReceiveFileTest, BlockIsWrittenBeforeItIsAcknowledged) {
  const Bytes content = MixedContent(5000);
  SenderPeer peer(Sim(), Line(), content);
  std::vector<std::uintmax_t> sizesAtAcknowledgement;
  std::size_t synRun = 0;
  peer.onByte = [&](std::uint8_t byte) {
    synRun = byte == SYN ? synRun + 1 : 0;
    if (synRun % 4 == 1) sizesAtAcknowledgement.push_back(std::filesystem::file_size("RECV.DAT"));
  };
  ReceiveFrom(peer);

  EXPECT_EQ(sizesAtAcknowledgement, (std::vector<std::uintmax_t>{2048, 4096, 5000}));
  EXPECT_EQ(ReceivedFile(), content);
}

// The line is told to hand its held output over once the fourth SYN is
// written: the sender waits for it, and the screen work that follows (the
// block number, the rates) must not hold it back until the next wait.
TEST_F(ReceiveFileTest, AcknowledgementIsHandedOverBeforeTheScreenShowsTheBlock) {
  constexpr int kBlockNumberRow = 15;  // window row 9
  PrepareReceiving();
  const auto blockNumberShown = [&] {
    return Sim().RowText(kBlockNumberRow).substr(kValueColumn - 1, 6);
  };
  std::string atFirstSyn;
  Line().OnByteSent([&](std::uint8_t) {
    if (atFirstSyn.empty()) atFirstSyn = blockNumberShown();
  });
  std::vector<std::string> shownAtHandOver;
  Line().OnMoment([&](platform::line::ProgramMoment moment) {
    if (moment == platform::line::ProgramMoment::AboutToWait && Sent().size() == 4)
      shownAtHandOver.push_back(blockNumberShown());
  });
  Line().Deliver({0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  RunReceiver();

  ASSERT_EQ(Sent(), Repeat(SYN, 4));
  ASSERT_NE(blockNumberShown(), atFirstSyn) << "the block's progress is shown in the end";
  ASSERT_FALSE(shownAtHandOver.empty());
  EXPECT_EQ(shownAtHandOver.front(), atFirstSyn) << "handed over before the progress is shown";
}

TEST_F(ReceiveFileTest, NineByteFrameFromTheWire) {
  PrepareReceiving();
  Line().Deliver({0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  RunReceiver();

  EXPECT_EQ(Sent(), Repeat(SYN, 4));
  EXPECT_EQ(ReceivedFile(), (Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

// The line hears how much of a block's data is still to come while the
// receiver takes it (so a waiting read can gather the bytes), and that the
// run is over once the block is in.
TEST_F(ReceiveFileTest, TheLineIsToldHowMuchOfABlockIsStillToCome) {
  PrepareReceiving();
  Line().Deliver({0x16, 0x16, 0x08, 0x00, 0x3D, 0xBB, '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  RunReceiver();

  const std::vector<std::size_t>& told = Line().Expectations();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_GE(told.front(), 1u) << "the last data byte at least is still to come";
  EXPECT_LE(told.front(), 9u) << "never more than the block's data";
  EXPECT_EQ(told.back(), 0u);
  EXPECT_EQ(ReceivedFile(), (Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

// The damaged copy is refused with four SUB and not written; the copy sent
// next takes its place, and the good block writes "Allok!     ".
TEST_F(ReceiveFileTest, DamagedBlockIsRefusedAndItsResendWritten) {
  const Bytes content = MixedContent(5000);
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t block, int attempt, Bytes& frame) {
    if (block == 1 && attempt == 0) frame[500] ^= 0x08;
  };
  std::string statusAtRefusal;
  peer.onRefusal = [&] { statusAtRefusal = StatusText(); };
  ReceiveFrom(peer);

  EXPECT_EQ(Sent(), Join({Repeat(SYN, 4), Repeat(SUB, 4), Repeat(SYN, 8)}));
  EXPECT_EQ(statusAtRefusal, "Bad CRC!   ");
  EXPECT_EQ(StatusText(), "Allok!     ");
  EXPECT_FALSE(State().statusShowsProblem);
  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_TRUE(receiver.lastBlock);
}

TEST_F(ReceiveFileTest, OverlongLengthFieldIsABadHeaderAndTheHuntGoesOn) {
  const Bytes content = MixedContent(700);
  SenderPeer peer(Sim(), Line(), content);
  std::string statusAtRefusal;
  peer.onRefusal = [&] {
    if (statusAtRefusal.empty()) statusAtRefusal = StatusText();
  };
  PrepareReceiving();
  Line().Deliver({SYN, SYN, 0x00, 0x08, 0x12, 0x34});
  RunReceiver();

  // The NAK run went out while a frame could still be coming: the short
  // block that follows it at once is refused once, and its next copy taken.
  EXPECT_EQ(Sent(), Join({Repeat(NAK, 6), Repeat(SUB, 4), Repeat(SYN, 4)}));
  EXPECT_EQ(statusAtRefusal, "Bad Header!");
  EXPECT_EQ(StatusText(), "Allok!     ");
  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

// A line silent for longer than a live sender can be (one waiting for its
// verdict gives up after about 21 s): the no-receive signal goes out, and
// when nothing answers it the receive ends as its time-out does, and says
// that the sender went silent.
TEST_F(ReceiveFileTest, SilentLineEndsSoonAfterAnUnansweredNoReceive) {
  std::uint64_t signalMs = 0;
  Line().OnByteSent([&](std::uint8_t byte) {
    if (byte == NAK && signalMs == 0) signalMs = ElapsedMs();
  });
  Receive();

  EXPECT_EQ(Sent(), Join({Repeat(NAK, 4), Repeat(SUB, 4)}));
  EXPECT_GE(signalMs, 30'000u);
  EXPECT_LT(signalMs, 32'000u);
  EXPECT_GE(ElapsedMs(), signalMs + 5'000);
  EXPECT_LT(ElapsedMs(), signalMs + 7'000);
  EXPECT_EQ(StatusText(), "No Receive!");
  ExpectAborted();
  EXPECT_EQ(LogMessages("VORBEX.ERR"),
            std::vector<std::string>{" *** Recv Timeout! No Good Headers?"});
  EXPECT_FALSE(Exists("VORBEX.LOG"));
  EXPECT_THAT(platform::EndNoticeText(), ::testing::HasSubstr("sender went silent"));
}

// A sender that is only slow answers that signal by sending its block: the
// receive goes on and completes.
TEST_F(ReceiveFileTest, SlowSenderAnswersTheNoReceiveSignal) {
  const Bytes content = MixedContent(700);
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t, int attempt, Bytes& frame) {
    if (attempt == 0) frame.clear();  // held back until it is asked again
  };
  ReceiveFrom(peer);

  EXPECT_EQ(Sent(), Join({Repeat(NAK, 4), Repeat(SUB, 4), Repeat(SYN, 4)}));
  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(platform::EndNoticeText(), "");
}

// A line that is never silent for long but gives nothing usable: one miss
// a byte. After 351 misses the no-receive signal goes out, once; after
// 2001 the receive gives up.
TEST_F(ReceiveFileTest, UselessBytesSendNoReceiveOnceThenTimeOut) {
  std::vector<std::uint16_t> missesAtSignal;
  Line().OnByteSent([&](std::uint8_t byte) {
    if (byte == NAK) missesAtSignal.push_back(receiver.idleCount);
  });
  PrepareReceiving();
  for (std::uint64_t i = 1; i <= 2100; ++i) Line().Deliver({'x'}, Sim().NowMicros() + i * 900'000);
  RunReceiver();

  EXPECT_EQ(Sent(), Join({Repeat(NAK, 4), Repeat(SUB, 4)}));
  EXPECT_EQ(missesAtSignal, std::vector<std::uint16_t>(4, 351));
  EXPECT_EQ(receiver.idleCount, 2001);
  ExpectAborted();
  EXPECT_EQ(LogMessages("VORBEX.ERR"),
            std::vector<std::string>{" *** Recv Timeout! No Good Headers?"});
}

// A stream of bytes that start no signal counts one miss per byte, and so
// do broken EOT and CAN pairs; a SYN with a wrong twin costs nothing. A
// short block found after such stray bytes may be a frame inside a block's
// data, so it is refused once; the copy that a clean hunt finds is taken.
TEST_F(ReceiveFileTest, NoiseAndBrokenPairsCountAsMisses) {
  const Bytes content{'o', 'k'};
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t, int attempt, Bytes& frame) {
    if (attempt == 0) frame.insert(frame.begin(), {'a', 'b', EOT, 'c', CAN, 'd', SYN, 'e'});
  };
  std::uint16_t missesAtRefusal = 0;
  peer.onByte = [&](std::uint8_t byte) {
    if (byte == SUB && missesAtRefusal == 0) missesAtRefusal = receiver.idleCount;
  };
  ReceiveFrom(peer);

  // a and b, then the broken EOT and CAN pairs (c and d are read as their
  // twins and go with them); the SYN that e follows costs nothing.
  EXPECT_EQ(missesAtRefusal, 4);
  EXPECT_EQ(Sent(), Join({Repeat(SUB, 4), Repeat(SYN, 4)}));
  EXPECT_EQ(ReceivedFile(), content);
}

// The seven bytes 16 16 00 00 00 00 00 are a valid one-byte frame, and
// binary files hold such runs. A hunt that reads a block's data (its lead
// was damaged, or the sender stalled) must not take one for the last
// block: the file would end early with exit code 0.
struct FrameInData {
  const char* name;
  std::size_t stallAfter;  // data bytes before the sender stalls; 0: the lead is damaged
};

class ReceiveFileFrameInDataTest : public ReceiveFileTest,
                                   public ::testing::WithParamInterface<FrameInData> {};

TEST_P(ReceiveFileFrameInDataTest, FrameInsideDataIsNeverTheLastBlock) {
  const FrameInData& c = GetParam();
  Bytes content = PlainContent(6000);
  // Frames of two bytes and of one, the second right behind the first, so
  // that refusing one must not leave the next for a clean hunt.
  const Bytes fakeFrames = Join({MakeFrame({'h', 'i'}), MakeFrame({0})});
  for (std::size_t at : {300u, 1100u, 2048u + 700u}) {
    std::copy(fakeFrames.begin(), fakeFrames.end(),
              content.begin() + static_cast<std::ptrdiff_t>(at));
  }
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [&](std::size_t block, int attempt, Bytes& frame) {
    if (block != 0 || attempt != 0) return;
    if (c.stallAfter == 0) {
      frame[1] = 'X';
      return;
    }
    // The rest of the frame comes two seconds late, all of it.
    const Bytes rest(frame.begin() + 6 + static_cast<std::ptrdiff_t>(c.stallAfter), frame.end());
    frame.resize(6 + c.stallAfter);
    Line().Deliver(rest, Sim().NowMicros() + 2'000'000);
  };
  ReceiveFrom(peer);

  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_TRUE(receiver.lastBlock);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

INSTANTIATE_TEST_SUITE_P(Moments, ReceiveFileFrameInDataTest,
                         ::testing::Values(FrameInData{"DamagedLead", 0},
                                           FrameInData{"StallBeforeTheFrames", 200},
                                           FrameInData{"StallBetweenTheFrames", 1000}),
                         [](const ::testing::TestParamInfo<FrameInData>& param) {
                           return param.param.name;
                         });

TEST_F(ReceiveFileTest, SenderCanPairEndsTheReceive) {
  const Bytes content = MixedContent(5000);
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t block, int, Bytes& frame) {
    if (block == 1) frame = Repeat(CAN, 10);
  };
  ReceiveFrom(peer);

  EXPECT_EQ(Sent(), Repeat(SYN, 4));
  ExpectAborted();
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{" ** Sender sent CAN!"});
  EXPECT_EQ(State().totalBytes, 2048);
}

// A block whose bytes stop coming while the carrier stays up is refused
// after a second of silence, even when the stale bytes in the buffer would
// match the CRC (a block of zeros), and the resend is taken.
TEST_F(ReceiveFileTest, StalledBlockIsRefusedAfterASecondOfSilence) {
  const Bytes content(300, 0x00);
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [](std::size_t, int attempt, Bytes& frame) {
    if (attempt == 0) frame.resize(6 + 120);
  };
  std::string statusAtRefusal;
  std::uint64_t refusalMs = 0;
  peer.onRefusal = [&] {
    statusAtRefusal = StatusText();
    refusalMs = ElapsedMs();
  };
  ReceiveFrom(peer);

  // The no-receive signal: the NAK pair reaches a sender still in its data
  // step, the SUB pair one that waits for its verdict. The short block that
  // follows may still be the rest of a stream, so it is refused once more.
  EXPECT_EQ(Sent(), Join({Repeat(NAK, 4), Repeat(SUB, 8), Repeat(SYN, 4)}));
  EXPECT_EQ(statusAtRefusal, "Bad CRC!   ");
  EXPECT_GE(refusalMs, 1000u);
  EXPECT_LT(refusalMs, 1500u);
  EXPECT_EQ(ReceivedFile(), content);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
}

TEST_F(ReceiveFileTest, LostCarrierDuringDataEndsTheReceive) {
  const Bytes content = MixedContent(5000);
  SenderPeer peer(Sim(), Line(), content);
  peer.shape = [&](std::size_t block, int, Bytes& frame) {
    if (block != 1) return;
    frame.resize(1000);
    Sim().At(Sim().NowMicros() + 200000, [&] { Line().SetCarrier(false); });
  };
  ReceiveFrom(peer);

  EXPECT_EQ(Sent(), Repeat(SYN, 4));
  ExpectAborted();
  EXPECT_LT(ElapsedMs(), 2000u);
  EXPECT_EQ(ReceivedFile(), Slice(content, 0, 2048));
  EXPECT_FALSE(Exists("VORBEX.LOG"));
  EXPECT_FALSE(Exists("VORBEX.ERR"));
}

// The carrier lost right after the last block went into the file: the file
// is whole, and the acknowledgement may have reached the sender, so the
// receive ends as a success.
TEST_F(ReceiveFileTest, LostCarrierAfterTheLastBlockKeepsTheFile) {
  const Bytes content = MixedContent(100);
  SenderPeer peer(Sim(), Line(), content);
  peer.onByte = [&](std::uint8_t) { Line().SetCarrier(false); };
  ReceiveFrom(peer);

  EXPECT_TRUE(receiver.lastBlock);
  EXPECT_EQ(State().outcome, TransferOutcome::Delivered);
  EXPECT_EQ(ReceivedFile(), content);
}

// Without a carrier every hunt read returns at once; the hunt ends through
// its miss count, and the no-receive signal cannot go out.
TEST_F(ReceiveFileTest, LostCarrierWhileHuntingEndsThroughTheMissCount) {
  PrepareReceiving();
  Line().SetCarrier(false);
  RunReceiver();

  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(receiver.idleCount, 2001);
  EXPECT_LT(ElapsedMs(), 10000u);
  ExpectAborted();
  EXPECT_EQ(LogMessages("VORBEX.ERR"),
            std::vector<std::string>{" *** Recv Timeout! No Good Headers?"});
}

enum class AbortMoment { Hunting, DuringData, EndOfCycle };

struct AbortCase {
  std::uint8_t key;
  AbortMoment moment;
};

class ReceiveFileAbortTest : public ReceiveFileTest,
                             public ::testing::WithParamInterface<AbortCase> {};

// The abort key while hunting or after a data step puts ten CAN on the line
// (the block in hand is still answered and written); at the end of a cycle
// it puts three.
TEST_P(ReceiveFileAbortTest, AbortKeyCancelsTheReceive) {
  const AbortCase& abort = GetParam();
  const Bytes content = MixedContent(5000);
  SenderPeer peer(Sim(), Line(), content);
  Bytes expectedLine;
  std::int32_t expectedBytes = 0;
  switch (abort.moment) {
    case AbortMoment::Hunting:
      Sim().QueueKey(abort.key);
      expectedLine = Repeat(CAN, 10);
      break;
    case AbortMoment::DuringData:
      peer.shape = [&](std::size_t block, int, Bytes&) {
        if (block == 0) Sim().QueueKey(abort.key, Sim().NowMicros() + 50000);
      };
      expectedLine = Join({Repeat(CAN, 10), Repeat(SYN, 4)});
      expectedBytes = 2048;
      break;
    case AbortMoment::EndOfCycle:
      peer.onByte = [&, pressed = false](std::uint8_t byte) mutable {
        if (byte == SYN && !pressed) Sim().QueueKey(abort.key);
        pressed = true;
      };
      expectedLine = Join({Repeat(SYN, 4), Repeat(CAN, 3)});
      expectedBytes = 2048;
      break;
  }
  if (abort.moment == AbortMoment::Hunting) {
    Receive();
  } else {
    ReceiveFrom(peer);
  }

  EXPECT_EQ(Sent(), expectedLine);
  ExpectAborted();
  EXPECT_EQ(State().totalBytes, expectedBytes);
  EXPECT_EQ(ReceivedFile(), Slice(content, 0, static_cast<std::size_t>(expectedBytes)));
  EXPECT_EQ(LogMessages("VORBEX.LOG"), std::vector<std::string>{"Receive Aborted from Keyboard!"});
}

std::string AbortCaseName(const ::testing::TestParamInfo<AbortCase>& info) {
  static constexpr const char* kMoments[] = {"Hunting", "DuringData", "EndOfCycle"};
  return std::string(info.param.key == ESC ? "Esc" : "Can") +
         kMoments[static_cast<int>(info.param.moment)];
}

INSTANTIATE_TEST_SUITE_P(Keys, ReceiveFileAbortTest,
                         ::testing::Values(AbortCase{CAN, AbortMoment::Hunting},
                                           AbortCase{ESC, AbortMoment::Hunting},
                                           AbortCase{CAN, AbortMoment::DuringData},
                                           AbortCase{ESC, AbortMoment::DuringData},
                                           AbortCase{CAN, AbortMoment::EndOfCycle},
                                           AbortCase{ESC, AbortMoment::EndOfCycle}),
                         AbortCaseName);

}  // namespace
}  // namespace vorbex::testing
