#include "serial/ByteTransfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "record/TransferState.h"
#include "serial/Port.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex::serial {
namespace {

constexpr std::uint16_t kModemStatusPort = 0x3FE;
constexpr std::uint8_t kCan = 0x18;

// COM1 opened as a run opens it, so bytes from the line reach the ring
// through the receive interrupt. The logs land in a fresh directory.
class ByteTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State().portDigit = '1';
    ASSERT_TRUE(InitialisePort());
    sim_.ClearAccesses();
  }

  sim::MemoryLine& Line() { return sim_.Line(1); }
  void Receive(const std::vector<std::uint8_t>& bytes) {
    Line().Deliver(bytes);
    // At 11520 characters a second a byte takes under 90 us.
    platform::DelayMs(static_cast<unsigned>(bytes.size() / 10 + 2));
  }
  int ModemStatusReads() const {
    int reads = 0;
    for (const sim::PortAccess& access : sim_.Accesses()) {
      if (access.kind == sim::AccessKind::In && access.address == kModemStatusPort) ++reads;
    }
    return reads;
  }
  std::vector<std::uint8_t> TakeAll() {
    std::vector<std::uint8_t> taken;
    while (State().ring.rxPending) taken.push_back(TakeByte());
    return taken;
  }

  testing::TestDirectory directory_;
  testing::SimulatedRun sim_;
};

TEST_F(ByteTransferTest, BytesArriveInOrderAndTheRingEmpties) {
  Receive({0x41, 0x00, 0x16, 0xFF});
  EXPECT_EQ(State().ring.rxCount, 4);
  EXPECT_EQ(TakeAll(), (std::vector<std::uint8_t>{0x41, 0x00, 0x16, 0xFF}));
  EXPECT_EQ(State().ring.rxCount, 0);
  EXPECT_FALSE(State().ring.rxPending);

  Receive({1, 2, 3});
  FlushReceive();
  const RxRingState& ring = State().ring;
  EXPECT_EQ(ring.rxHead, 1);
  EXPECT_EQ(ring.rxTail, 1);
  EXPECT_EQ(ring.rxCount, 0);
  EXPECT_FALSE(ring.rxPending);
}

// The slot after 5120 is 1, for the producer and the consumer alike.
// The receiver's flush keeps a cancel run that waits in the ring behind
// other bytes, from its start; without one it empties the ring. A few CAN
// bytes in a row (data) are not a cancel run.
TEST_F(ByteTransferTest, FlushKeepsACancelRunFromItsStart) {
  constexpr std::uint16_t kCancelRunEvidence = 32;
  std::vector<std::uint8_t> bytes = {'a', kCan, kCan, 'b'};
  bytes.insert(bytes.end(), kCancelRunEvidence + 8, kCan);
  bytes.push_back('c');
  Receive(bytes);
  FlushReceiveKeepingRun(kCan, kCancelRunEvidence);
  std::vector<std::uint8_t> kept;
  while (State().ring.rxPending) kept.push_back(TakeByte());
  std::vector<std::uint8_t> expected(kCancelRunEvidence + 8, kCan);
  expected.push_back('c');
  EXPECT_EQ(kept, expected);

  Receive({'a', kCan, kCan, kCan, 'b'});
  FlushReceiveKeepingRun(kCan, kCancelRunEvidence);
  EXPECT_FALSE(State().ring.rxPending);
  EXPECT_EQ(State().ring.rxCount, 0);
}

TEST_F(ByteTransferTest, RingWrapsFromSlot5120ToSlot1) {
  RxRingState& ring = State().ring;
  ring.rxHead = 5120;
  ring.rxTail = 5120;
  Receive({0xA1, 0xA2});
  EXPECT_EQ(ring.slots[5120], 0xA1);
  EXPECT_EQ(ring.slots[1], 0xA2);
  EXPECT_EQ(ring.rxHead, 2);
  EXPECT_EQ(TakeByte(), 0xA1);
  EXPECT_EQ(ring.rxTail, 1);
  EXPECT_EQ(TakeByte(), 0xA2);
  EXPECT_EQ(ring.rxTail, 2);
  EXPECT_FALSE(ring.rxPending);
}

// A byte that finds 5120 unread bytes is dropped and counted; the unread
// bytes stay as they were.
TEST_F(ByteTransferTest, FullRingDropsAndCounts) {
  std::vector<std::uint8_t> bytes(kRxRingSize + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  Receive(bytes);
  EXPECT_EQ(State().ring.rxCount, kRxRingSize);
  EXPECT_EQ(State().ring.droppedBytes, 3u);
  const std::vector<std::uint8_t> kept(bytes.begin(), bytes.begin() + kRxRingSize);
  EXPECT_EQ(TakeAll(), kept);

  // Room again: the next byte is stored.
  Receive({0x5A});
  EXPECT_EQ(TakeAll(), std::vector<std::uint8_t>{0x5A});
  EXPECT_EQ(State().ring.droppedBytes, 3u);
}

// Each empty pass pauses 1 ms and then tests the carrier once, so the modem
// status reads count the pauses.
TEST_F(ByteTransferTest, ReadByteTimedCountsPauses) {
  struct Case {
    const char* name;
    std::uint16_t limit;
    bool carrier;
    std::vector<std::uint8_t> waiting;
    bool arrived;
    std::uint8_t value;
    int pauses;
    std::uint64_t elapsedMicros;
  };
  // Pauses after the first share their sleeps in fours: a run of 4n + 1
  // lasts exactly that many milliseconds (every limit the program uses is a
  // multiple of 20), any other up to 3 ms more.
  const std::vector<Case> cases = {
      {"limit 0 pauses once", 0, true, {}, false, 0, 1, 1000},
      {"limit 20 waits 21 pauses", 20, true, {}, false, 0, 21, 21000},
      {"limit 900", 900, true, {}, false, 0, 901, 901000},
      {"limit 21: 22 pauses, 3 ms over", 21, true, {}, false, 0, 22, 25000},
      {"limit 24: 25 pauses, exact", 24, true, {}, false, 0, 25, 25000},
      {"no carrier, empty: one pause", 1000, false, {}, false, 0, 1, 1000},
      {"no carrier, byte waiting: delivered", 1000, false, {0x42}, true, 0x42, 0, 0},
      {"received zero: the value of a time-out, but told apart", 20, true, {0x00}, true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlushReceive();
    if (!c.waiting.empty()) Receive(c.waiting);
    Line().SetCarrier(c.carrier);
    sim_.ClearAccesses();
    const std::uint64_t start = sim_.NowMicros();
    std::uint8_t value = 0xEE;
    EXPECT_EQ(ReadByteTimed(value, c.limit), c.arrived);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(ModemStatusReads(), c.pauses);
    EXPECT_EQ(sim_.NowMicros() - start, c.elapsedMicros);
    Line().SetCarrier(true);
  }
}

TEST_F(ByteTransferTest, ReadsOneAfterAnotherEachLastTheirOwnTime) {
  // The sender's verdict wait: a read, a carrier test of its own, the next
  // read. Each read starts its run of pauses afresh.
  for (int read = 0; read < 3; ++read) {
    const std::uint64_t start = sim_.NowMicros();
    std::uint8_t value = 0xEE;
    ReadByteTimed(value, 20);
    CarrierPresent();
    EXPECT_EQ(sim_.NowMicros() - start, 21000u) << "read " << read;
  }
}

TEST_F(ByteTransferTest, SendsOnlyWithCarrierUnlessTheCarrierTestIsSkipped) {
  SendRepeated(kCan, 128);
  platform::DelayMs(20);
  EXPECT_EQ(Line().Sent(), std::vector<std::uint8_t>(128, kCan));

  Line().ClearSent();
  SendRepeated(kCan, 0);
  platform::DelayMs(5);
  EXPECT_TRUE(Line().Sent().empty());

  Line().SetCarrier(false);
  const std::uint64_t start = sim_.NowMicros();
  SendRepeated(kCan, 5);
  SendByte(0x16, CarrierTest::First);
  EXPECT_LT(sim_.NowMicros() - start, 2000u);  // returned at once
  SendByte(0x31, CarrierTest::Skip);
  platform::DelayMs(5);
  EXPECT_EQ(Line().Sent(), std::vector<std::uint8_t>{0x31});
}

// CTS that comes back within the limit only delays the byte.
TEST_F(ByteTransferTest, ShortCtsHoldOffDelaysTheByte) {
  Line().SetCts(false);
  sim_.At(sim_.NowMicros() + 3000000, [this] { Line().SetCts(true); });
  const std::uint64_t start = sim_.NowMicros();
  SendByte(0x16, CarrierTest::First);
  platform::DelayMs(5);
  EXPECT_GE(sim_.NowMicros() - start, 3000000u);
  EXPECT_EQ(Line().Sent(), std::vector<std::uint8_t>{0x16});
  EXPECT_FALSE(LineLost());
  EXPECT_TRUE(CarrierPresent());
}

// CTS held off past the limit: the byte is dropped, the line counts as
// lost from then on (no carrier for every caller), one error-log entry.
TEST_F(ByteTransferTest, CtsHeldOffPastTheLimitLosesTheLine) {
  Line().SetCts(false);
  const std::uint64_t start = sim_.NowMicros();
  SendRepeated(kCan, 10);
  const std::uint64_t waited = sim_.NowMicros() - start;
  EXPECT_GT(waited, 10000000u);
  EXPECT_LT(waited, 10100000u);
  EXPECT_TRUE(LineLost());
  EXPECT_FALSE(CarrierPresent());

  // CTS returns, but the line stays lost: nothing goes out, at once.
  Line().SetCts(true);
  const std::uint64_t later = sim_.NowMicros();
  SendRepeated(kCan, 3);
  SendByte(0x16, CarrierTest::First);
  SendByte(0x31, CarrierTest::Skip);
  EXPECT_LT(sim_.NowMicros() - later, 1000u);
  std::uint8_t value = 0xEE;
  ReadByteTimed(value, 1000);  // ends as on a lost carrier
  EXPECT_EQ(value, 0);
  EXPECT_LT(sim_.NowMicros() - later, 3000u);

  platform::DelayMs(5);
  EXPECT_TRUE(Line().Sent().empty());
  const std::string errors = testing::ReadFile("VORBEX.ERR");
  EXPECT_THAT(errors, ::testing::HasSubstr("Line Stalled! CTS or Transmitter Timeout"));
  EXPECT_EQ(errors.find("Line Stalled!"), errors.rfind("Line Stalled!"));
}

}  // namespace
}  // namespace vorbex::serial
