#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "protocol/EchoCheck.h"
#include "protocol/Engines.h"
#include "protocol/WireFormat.h"
#include "record/TransferState.h"
#include "serial/Port.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex::protocol {
namespace {

constexpr const char* kFile = "DATA.BIN";
constexpr const char* kSynchronising = "Syncronizing! <ESC> or <CTRL-X> to abort!";
constexpr const char* kSynchronised = "Syncronized!  <ESC> or <CTRL-X> to abort at block end!";

using Bytes = std::vector<std::uint8_t>;

// A run that has brought COM1 up, in send or receive mode, with a peer that
// answers each ENQ pair it reads (the answer is chosen per pair).
class SynchroniseTest : public ::testing::Test {
 protected:
  // A fresh directory, platform and record each time, so that one test can
  // run several cases.
  void Prepare(char mode) {
    sim_.reset();
    directory_.reset();
    directory_.emplace();
    sim_.emplace();
    answer_ = nullptr;
    enqRun_ = 0;
    pairsSeen_ = 0;
    State().mode = mode;
    State().fileName = kFile;
    State().filePath = kFile;
    if (mode == 'S') testing::WriteFile(kFile, "payload");
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    Sim().Line(1).OnByteSent([this](std::uint8_t byte) {
      if (byte != ENQ) {
        enqRun_ = 0;
        return;
      }
      if (++enqRun_ % 2 != 0) return;
      const Bytes reply = answer_ ? answer_(++pairsSeen_) : Bytes{};
      if (!reply.empty()) Sim().Line(1).Deliver(reply);
    });
  }

  bool Run() {
    startMicros_ = Sim().NowMicros();
    const bool result = Synchronise();
    platform::DelayMs(10);  // let the last bytes reach the line
    return result;
  }
  sim::SimPlatform& Sim() { return *sim_; }
  double ElapsedSeconds() { return static_cast<double>(Sim().NowMicros() - startMicros_) / 1e6; }
  const Bytes& Sent() { return Sim().Line(1).Sent(); }
  std::string ScreenRow4() { return Sim().RowText(4).substr(2, 60); }
  // What goes out after a pair is read: the side's echo probe, then (no
  // echo) the answer.
  Bytes ProbeThenAnswer() const {
    const std::array<std::uint8_t, 2> probe = EchoProbe(State().isSending);
    return {probe[0], probe[1], ENQ, ENQ};
  }
  static Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  std::optional<testing::TestDirectory> directory_;
  std::optional<testing::SimulatedRun> sim_;
  std::function<Bytes(int pair)> answer_;
  int enqRun_ = 0;
  int pairsSeen_ = 0;
  std::uint64_t startMicros_ = 0;
};

class SynchroniseBothModes : public SynchroniseTest, public ::testing::WithParamInterface<char> {};

TEST_P(SynchroniseBothModes, PeerPairIsAnsweredOnce) {
  Prepare(GetParam());
  answer_ = [](int pair) { return pair == 1 ? Bytes{ENQ, ENQ} : Bytes{}; };
  EXPECT_TRUE(Run());
  EXPECT_EQ(Sent(), Join({ENQ, ENQ}, ProbeThenAnswer()));  // the try's pair, probe, answer
  EXPECT_THAT(ScreenRow4(), ::testing::StartsWith(kSynchronised));
  EXPECT_THAT(Sim().Transcript(), ::testing::HasSubstr(kSynchronising));
  EXPECT_TRUE(State().transferFile.IsOpen());
  EXPECT_TRUE(testing::Exists(kFile));
  EXPECT_LT(ElapsedSeconds(), 1.0);
}

TEST_P(SynchroniseBothModes, PeerCancelEndsWithoutAnswer) {
  Prepare(GetParam());
  answer_ = [](int) { return Bytes{CAN, CAN}; };
  EXPECT_FALSE(Run());
  EXPECT_EQ(Sent(), Bytes(2, ENQ));
  EXPECT_FALSE(State().transferFile.IsOpen());
  // A file to send is only closed; a file created for receiving is removed.
  EXPECT_EQ(testing::Exists(kFile), GetParam() == 'S');
}

TEST_P(SynchroniseBothModes, AbortKeysSendFiveCan) {
  for (std::uint8_t key : {std::uint8_t{0x1B}, std::uint8_t{0x18}}) {
    SCOPED_TRACE(static_cast<int>(key));
    Prepare(GetParam());
    Sim().QueueKey(key);
    EXPECT_FALSE(Run());
    Bytes expected{ENQ, ENQ};
    expected.insert(expected.end(), 5, CAN);
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(testing::Exists(kFile), GetParam() == 'S');
  }
}

// Even a try that recognised the peer's pair ends unsynchronised when the
// abort key is down.
TEST_P(SynchroniseBothModes, AbortKeyWinsOverARecognisedPair) {
  Prepare(GetParam());
  answer_ = [](int) { return Bytes{ENQ, ENQ}; };
  Sim().QueueKey(0x1B);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Sent(), Join(Join({ENQ, ENQ}, ProbeThenAnswer()), Bytes(5, CAN)));
}

// An extended key arrives as 0 and its scan code; a scan code equal to the
// Ctrl-X value is not the abort key.
TEST_P(SynchroniseBothModes, ExtendedKeyDoesNotAbort) {
  Prepare(GetParam());
  answer_ = [](int pair) { return pair == 2 ? Bytes{ENQ, ENQ} : Bytes{}; };
  Sim().QueueKey(0x00);
  Sim().QueueKey(0x18);
  EXPECT_TRUE(Run());
  EXPECT_EQ(Sent(), Join(Bytes(4, ENQ), ProbeThenAnswer()));
}

// A line that gives back what this side sends: its own pair is read as a
// peer's, but the probe comes back too, so the handshake fails at once and
// says why; the peer's pair with no probe behind it is answered.
TEST_P(SynchroniseBothModes, EchoingLineIsNoPeer) {
  Prepare(GetParam());
  Sim().Line(1).OnByteSent([this](std::uint8_t byte) { Sim().Line(1).Deliver({byte}); });
  EXPECT_FALSE(Run());
  EXPECT_LT(ElapsedSeconds(), 1.0);
  const std::array<std::uint8_t, 2> probe = EchoProbe(State().isSending);
  EXPECT_EQ(Sent(), (Bytes{ENQ, ENQ, probe[0], probe[1]}));
  EXPECT_THAT(platform::EndNoticeText(), ::testing::HasSubstr("echoes"));
  EXPECT_EQ(testing::Exists(kFile), GetParam() == 'S');
}

TEST_P(SynchroniseBothModes, LostCarrierEndsWithoutCancel) {
  Prepare(GetParam());
  Sim().At(Sim().NowMicros() + 3000000, [this] { Sim().Line(1).SetCarrier(false); });
  EXPECT_FALSE(Run());
  EXPECT_LT(ElapsedSeconds(), 6.0);
  for (std::uint8_t byte : Sent()) EXPECT_EQ(byte, ENQ);
  EXPECT_EQ(testing::Exists(kFile), GetParam() == 'S');
}

// The peer probes the line too, and noise may damage its probe: no
// damaged bit makes it this side's own.
TEST_P(SynchroniseBothModes, PeerProbeDamagedByNoiseIsNotAnEcho) {
  for (int bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE(bit);
    Prepare(GetParam());
    std::array<std::uint8_t, 2> probe = EchoProbe(GetParam() != 'S');
    probe[bit / 8] = static_cast<std::uint8_t>(probe[bit / 8] ^ (1u << (bit % 8)));
    answer_ = [probe](int pair) {
      return pair == 1 ? Bytes{ENQ, ENQ, probe[0], probe[1]} : Bytes{};
    };
    EXPECT_TRUE(Run());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SynchroniseBothModes, ::testing::Values('S', 'R'),
                         [](const ::testing::TestParamInfo<char>& param) {
                           return std::string(param.param == 'S' ? "Sending" : "Receiving");
                         });

// Sixty tries, each costing the read's time-out and as long again when
// nothing came, or ending at once after noise.
TEST_F(SynchroniseTest, GivesUpAfterSixtyTries) {
  struct Case {
    const char* name;
    char mode;
    std::function<Bytes(int)> answer;
    double lowSeconds;
    double highSeconds;
  };
  const std::vector<Case> cases = {
      {"silent, sending", 'S', nullptr, 132.0, 134.0},
      {"silent, receiving", 'R', nullptr, 108.0, 110.0},
      {"single ENQ then silence", 'S', [](int pair) { return pair == 1 ? Bytes{ENQ} : Bytes{}; },
       130.0, 134.0},
      {"noise ends each try at once", 'S', [](int) { return Bytes{'x'}; }, 0.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.mode);
    answer_ = c.answer;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Sent(), Bytes(120, ENQ));
    EXPECT_GE(ElapsedSeconds(), c.lowSeconds);
    EXPECT_LE(ElapsedSeconds(), c.highSeconds);
    EXPECT_EQ(testing::Exists(kFile), c.mode == 'S');
  }
}

}  // namespace
}  // namespace vorbex::protocol
