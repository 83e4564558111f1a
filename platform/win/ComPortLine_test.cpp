// The COM line's logic against a port double that can act as Windows does
// (events, modem lines, DTR and RTS) or as wine does on a pseudo-terminal
// (all three refused), for what wine cannot show: carrier, CTS, the
// event-driven waits and the fall-back to polling. Time is virtual.
#include "platform/win/ComPortLine.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "platform/Process.h"

namespace vorbex::platform::win {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two distinct handles, so a test can tell from the watched map whether the line waits on the
// event or on the timer.
constexpr HostHandle kEvent = 101;
constexpr HostHandle kTimer = 202;

// Virtual time and a record of what is watched.
class WatchingEnvironment final : public Environment {
 public:
  LocalClock LocalNow() override { return {}; }
  bool KeyWaiting() override { return false; }
  std::uint8_t TakeKey() override { return 0; }
  ssize_t WriteToDisk(int, const std::uint8_t*, std::size_t) override { return -1; }
  int SyncToDisk(int) override { return -1; }
  // The function may not return, so the end of the program becomes an exception.
  [[noreturn]] void Terminate(int code) override { throw ProcessEnded{code}; }
  std::uint64_t NowMicros() override { return now; }
  // Jumps to the deadline instead of sleeping, and never moves time back.
  void WaitUntil(std::uint64_t deadline) override { now = std::max(now, deadline); }
  void WatchDescriptor(HostHandle handle, Readiness events) override {
    if (events == Readiness::None) {
      // Dropping the entry lets an empty map stand for nothing being watched.
      watched.erase(handle);
    } else {
      watched[handle] = events;
    }
  }
  // Starts far past the line's zeroed look times, so its first timed looks at the modem lines and
  // the output queue are due at once.
  std::uint64_t now = 1'000'000;
  std::map<HostHandle, Readiness> watched;
};

// What the fake port does and what was asked of it. It lives in the fixture, not in the port,
// because the line owns the port and destroys it: what closing wrote can still be checked
// afterwards.
struct PortState {
  bool windows = true;  // false: acts as wine on a pseudo-terminal
  std::deque<std::uint8_t> arriving;
  std::uint32_t outputQueue = 0;
  bool failed = false;
  // The values are in the order dcd, cts, dsr, then a fourth that no test here checks.
  line::ModemInputs modem{true, true, true, false};
  int modemLooks = 0;
  std::vector<std::size_t> readSizes;
  Bytes written;
  std::vector<std::size_t> writeSizes;
  // Set by a test only. StartWrite leaves it alone, so a write counts as finished at once unless
  // the test says otherwise.
  bool writePending = false;
  int finishWaits = 0;
  std::vector<std::pair<bool, bool>> outputsSet;
  bool eventFired = false;
  int eventsArmed = 0;
  std::uint32_t bitsPerSecond = 9600;
};

class FakeCommPort final : public CommPort {
 public:
  explicit FakeCommPort(PortState& state) : s_(state) {}
  std::optional<Queues> QueryQueues() override {
    if (s_.failed) return std::nullopt;
    return Queues{static_cast<std::uint32_t>(s_.arriving.size()), s_.outputQueue};
  }
  std::optional<std::size_t> Read(std::span<std::uint8_t> into) override {
    if (s_.failed) return std::nullopt;
    s_.readSizes.push_back(into.size());
    // As wine: a read for more than waits would never complete.
    EXPECT_LE(into.size(), s_.arriving.size());
    std::size_t count = 0;
    while (count < into.size() && !s_.arriving.empty()) {
      into[count++] = s_.arriving.front();
      s_.arriving.pop_front();
    }
    return count;
  }
  bool StartWrite(std::span<const std::uint8_t> bytes) override {
    EXPECT_FALSE(s_.writePending) << "a second write while one is under way";
    s_.written.insert(s_.written.end(), bytes.begin(), bytes.end());
    s_.writeSizes.push_back(bytes.size());
    return !s_.failed;
  }
  WriteState PollWrite() override {
    return s_.writePending ? WriteState::Pending : WriteState::Idle;
  }
  bool FinishWrite(std::uint32_t) override {
    ++s_.finishWaits;
    // Ends the pending write, which lets a closing line go on to send what it still holds.
    s_.writePending = false;
    return true;
  }
  std::optional<line::ModemInputs> ModemStatus() override {
    ++s_.modemLooks;
    if (!s_.windows) return std::nullopt;
    return s_.modem;
  }
  bool SetOutputs(bool dtr, bool rts) override {
    s_.outputsSet.emplace_back(dtr, rts);
    return s_.windows;
  }
  EventState ArmEvent() override {
    if (!s_.windows) return EventState::Refused;
    ++s_.eventsArmed;
    // Only arming clears a fired event. A line that failed to arm again would find it fired at
    // each poll.
    s_.eventFired = false;
    return EventState::Pending;
  }
  EventState PollEvent() override {
    if (!s_.windows) return EventState::Refused;
    return s_.eventFired ? EventState::Fired : EventState::Pending;
  }
  HostHandle EventHandle() const override { return kEvent; }
  HostHandle PollTimer(std::uint32_t) override { return kTimer; }
  line::LineSettings Settings() override { return {s_.bitsPerSecond, {}}; }

 private:
  PortState& s_;
};

class ComPortLineTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallEnvironment(&env_); }
  void TearDown() override {
    // The line goes before the environment, because its destructor may still call Env() to drop a
    // watch.
    line_.reset();
    InstallEnvironment(nullptr);
  }
  // The constructor reads the port's settings and arms the event, so a test that needs wine's
  // behaviour must set port_ before this call.
  void Open(bool clocal = false) {
    line_ = std::make_unique<ComPortLine>(std::make_unique<FakeCommPort>(port_), clocal);
  }
  // Makes a single Receive call with space for `room` bytes and returns what that call delivered.
  Bytes ReceiveAll(std::size_t room) {
    Bytes got(room);
    got.resize(line_->Receive(got));
    return got;
  }

  WatchingEnvironment env_;
  PortState port_;
  std::unique_ptr<ComPortLine> line_;
};

TEST_F(ComPortLineTest, ReadsNoMoreThanTheDriverReportsWaitingAndKeepsWhatTheUartHasNoRoomFor) {
  Open();
  port_.arriving = {1, 2, 3, 4, 5};
  EXPECT_EQ(ReceiveAll(2), (Bytes{1, 2}));
  // The one read took all five bytes although the caller had room for two.
  EXPECT_EQ(port_.readSizes, (std::vector<std::size_t>{5}));
  // The rest waits in the line's buffer, with no further read.
  EXPECT_EQ(ReceiveAll(16), (Bytes{3, 4, 5}));
  EXPECT_EQ(port_.readSizes.size(), 1u);
}

TEST_F(ComPortLineTest, AnEmptyQueueIsNotReadAndIsLookedAtAgainOnlyAfterAWhileOrAWake) {
  Open();
  EXPECT_TRUE(ReceiveAll(16).empty());
  port_.arriving = {9};
  // Virtual time has not moved since the first look, so the line still trusts its finding of an
  // empty queue.
  EXPECT_TRUE(ReceiveAll(16).empty()) << "looked again at once";
  line_->Note(line::ProgramMoment::WokenEarly);
  EXPECT_EQ(ReceiveAll(16), (Bytes{9}));
  // A single entry shows that neither of the first two calls issued a read.
  EXPECT_TRUE(port_.readSizes == std::vector<std::size_t>{1});
}

TEST_F(ComPortLineTest, OnWindowsAWaitWatchesTheCommEventWhileTheUartWantsBytes) {
  Open();
  EXPECT_TRUE(line_->EventDriven());
  line_->SetReceiveInterest(true);
  EXPECT_EQ(env_.watched, (std::map<HostHandle, Readiness>{{kEvent, Readiness::Input}}));
  line_->SetReceiveInterest(false);
  EXPECT_TRUE(env_.watched.empty());
  // An event-driven line needs no polling: nothing to look at on its own.
  line_->SetReceiveInterest(true);
  // Nothing is held, written or scheduled, and the event does the waking, so no time is given.
  EXPECT_EQ(line_->NextChangeMicros(), 0u);
}

TEST_F(ComPortLineTest, AFiredEventIsArmedAgainAndMakesTheModemLinesBeReadAtOnce) {
  Open();
  line_->SetReceiveInterest(true);
  // This first look stores the modem lines and starts their interval, which the unmoving clock
  // never lets run out. Any later look in this test must therefore come from the event.
  EXPECT_TRUE(line_->Inputs().cts);
  const int armed = port_.eventsArmed;
  const int looks = port_.modemLooks;
  port_.modem.cts = false;
  EXPECT_TRUE(line_->Inputs().cts) << "read again before its time without an event";
  port_.eventFired = true;
  EXPECT_FALSE(line_->Inputs().cts);
  EXPECT_EQ(port_.eventsArmed, armed + 1);
  EXPECT_EQ(port_.modemLooks, looks + 1);
}

TEST_F(ComPortLineTest, UnderWineTheLinePollsThroughATimerAndCountsAsClocal) {
  port_.windows = false;
  // All modem lines are off, so carrier and CTS can only come from the clocal fall-back.
  port_.modem = {};
  Open();
  EXPECT_FALSE(line_->EventDriven());
  line_->SetReceiveInterest(true);
  EXPECT_EQ(env_.watched, (std::map<HostHandle, Readiness>{{kTimer, Readiness::Input}}));
  const std::uint64_t next = line_->NextChangeMicros();
  EXPECT_GT(next, 0u);
  // Nothing was received yet, so the last look counts as time 0 and the poll is overdue: the line
  // names the microsecond after now, 1,000,001.
  EXPECT_LE(next, env_.now + ComPortLine::kPollMicros);
  const line::ModemInputs inputs = line_->Inputs();
  EXPECT_TRUE(inputs.dcd);
  EXPECT_TRUE(inputs.cts);
  line_->SetOutputs(true, true);  // refused, and nothing goes wrong
  EXPECT_FALSE(line_->Failed());
}

TEST_F(ComPortLineTest, CarrierAndCtsAreTheLinesOwnUnlessClocal) {
  struct Case {
    bool clocal;
    line::ModemInputs modem;
    bool dcd;
    bool cts;
  };
  for (const Case& c : {Case{false, {false, false, true, false}, false, false},
                        Case{false, {true, false, true, false}, true, false},
                        Case{true, {false, false, true, false}, true, true}}) {
    // The old line is already gone at this point, so resetting the state disturbs no open port.
    port_ = {};
    port_.modem = c.modem;
    Open(c.clocal);
    const line::ModemInputs inputs = line_->Inputs();
    EXPECT_EQ(inputs.dcd, c.dcd) << "clocal " << c.clocal;
    EXPECT_EQ(inputs.cts, c.cts) << "clocal " << c.clocal;
    // The clocal override touches only dcd and cts; DSR comes from the port in all three cases.
    EXPECT_TRUE(inputs.dsr);
    line_.reset();
  }
}

TEST_F(ComPortLineTest, APortThatFailsHasLostItsCarrierForGood) {
  // Opened as clocal, the line would report carrier whatever the port says, so a missing carrier
  // below can only come from the failure.
  Open(true);
  line_->SetReceiveInterest(true);
  port_.failed = true;
  line_->Note(line::ProgramMoment::WokenEarly);
  EXPECT_TRUE(ReceiveAll(16).empty());
  EXPECT_TRUE(line_->Failed());
  EXPECT_FALSE(line_->Inputs().dcd);
  EXPECT_TRUE(env_.watched.empty());
  // The port answers again, but the line keeps its failed state and does not ask.
  port_.failed = false;
  EXPECT_FALSE(line_->Inputs().dcd);
}

TEST_F(ComPortLineTest, DtrAndRtsGoOutOnlyWhenTheyChange) {
  Open();
  line_->SetOutputs(true, true);
  line_->SetOutputs(true, true);
  // A change in one of the two lines is enough to send both.
  line_->SetOutputs(false, true);
  EXPECT_EQ(port_.outputsSet, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
}

TEST_F(ComPortLineTest, OutputIsPacedAtThePortsSpeedAndGoesOutInBatchesBeforeWaits) {
  Open();
  Bytes bytes(40);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // A UART's FIFO's worth, no more, at once.
  std::size_t taken = 0;
  // One byte at a time, with CanAccept asked before each, so the schedule alone sets where this
  // stops.
  while (line_->CanAccept() && taken < bytes.size())
    taken += line_->Transmit(std::span(bytes).subspan(taken, 1));
  EXPECT_EQ(taken, line::TransmitSchedule::kFifo);
  // The byte that filled the batch already made Transmit send it, so this call finds nothing held.
  line_->Note(line::ProgramMoment::AboutToWait);
  EXPECT_EQ(port_.written,
            Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken)));
  // At 9600 bit/s a character takes 1.04 ms: the line takes more once it
  // has carried enough of them.
  EXPECT_FALSE(line_->CanAccept());
  const std::uint64_t wake = line_->NextChangeMicros();
  ASSERT_GT(wake, env_.now);
  env_.now = wake;
  EXPECT_TRUE(line_->CanAccept());
  // Ten characters take about 10.4 ms and nine about 9.4 ms, so a wait of at least 10 ms spans
  // more than nine of them.
  EXPECT_GE(env_.now - 1'000'000, 10'000u);
}

TEST_F(ComPortLineTest, ADriverQueueLongerThanTheScheduleHoldsTheTransmitterBack) {
  Open();
  const Bytes fifo(line::TransmitSchedule::kFifo, 0x55);
  ASSERT_EQ(line_->Transmit(fifo), fifo.size());
  line_->Note(line::ProgramMoment::AboutToWait);
  // CTS held off: the driver still has every byte when the schedule
  // thinks they are gone.
  port_.outputQueue = 200;
  // Moves to the moment the schedule expects room. The queue look is due by then and finds 200
  // bytes, which restarts the schedule at that depth.
  env_.now = line_->NextChangeMicros();
  EXPECT_FALSE(line_->CanAccept());
  port_.outputQueue = 0;
  env_.now += 100'000;  // the driver's 200 bytes took about 208 ms at 9600 bit/s
  // By the schedule about 96 of the 200 characters have gone, so it is still full. The driver's
  // empty queue does not shorten it, since only a longer queue restarts it.
  EXPECT_FALSE(line_->CanAccept());
  env_.now += 150'000;
  // In all 250 ms have passed since the restart, more than the 208 ms that 200 characters need.
  EXPECT_TRUE(line_->CanAccept());
}

TEST_F(ComPortLineTest, ClosingWaitsForTheLastWriteAndSendsWhatWasHeld) {
  Open();
  ASSERT_EQ(line_->Transmit(Bytes{1, 2, 3}), 3u);
  line_->Note(line::ProgramMoment::AboutToWait);
  // Set after the first write has started, so the line believes that write is still going when the
  // next bytes come.
  port_.writePending = true;
  ASSERT_EQ(line_->Transmit(Bytes{4, 5}), 2u);
  line_->Note(line::ProgramMoment::AboutToWait);  // held: a write is under way
  EXPECT_EQ(port_.written, (Bytes{1, 2, 3}));
  // Closing first waits for the pending write, then sends 4 and 5 and waits again, hence at least
  // two waits. Without the first one the held bytes could not be started.
  line_.reset();
  EXPECT_EQ(port_.written, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_GE(port_.finishWaits, 2);
}

}  // namespace
}  // namespace vorbex::platform::win
