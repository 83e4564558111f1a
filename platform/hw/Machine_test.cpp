// The machine through the program-facing hardware operations, on the
// simulated platform: interrupt delivery and its gates, pauses and the
// waits of polled status reads, the BIOS data area.
#include "platform/hw/Machine.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Hardware.h"
#include "platform/Keyboard.h"
#include "platform/hw/CurrentMachine.h"
#include "platform/sim/SimPlatform.h"

namespace vorbex::platform::hw {
namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kCom1Vector = 0x0C;

struct HandlerLog {
  std::vector<std::uint8_t> bytes;
  std::vector<bool> interruptsEnabledInside;
  bool acknowledge = true;
};
HandlerLog* g_log = nullptr;

// Moves one byte per interrupt, as the program's receive handler does.
void TakeOneByte() {
  g_log->interruptsEnabledInside.push_back(CurrentMachine().InterruptsEnabled());
  g_log->bytes.push_back(InPort(kCom1));
  if (g_log->acknowledge) OutPort(kPicCommandPort, kPicNonSpecificEoi);
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &log_; }
  void TearDown() override { g_log = nullptr; }

  // COM1 ready to interrupt except for the 8259 mask.
  void ArmCom1() {
    SetVector(kCom1Vector, InterruptVector{&TakeOneByte});
    OutPort(kCom1 + 4, 0x0B);
    OutPort(kCom1 + 1, 0x01);
  }
  void UnmaskIrq4() {
    OutPort(kPicDataPort, static_cast<std::uint8_t>(InPort(kPicDataPort) & ~0x10));
  }

  sim::SimPlatform sim_;
  HandlerLog log_;
};

TEST_F(MachineTest, MachineVectorsCarryAnAddressAndNoHandler) {
  for (std::uint8_t vector : {std::uint8_t{0x0B}, std::uint8_t{0x0C}}) {
    const InterruptVector found = GetVector(vector);
    EXPECT_EQ(found.handler, nullptr);
    EXPECT_NE(found.segment, 0);
  }
}

TEST_F(MachineTest, InterruptWaitsForMaskInterruptFlagAndEndOfInterrupt) {
  ArmCom1();
  sim_.Line(1).Deliver({0x11, 0x22});
  DelayMs(1);
  EXPECT_TRUE(log_.bytes.empty()) << "masked at the 8259";

  DisableInterrupts();
  UnmaskIrq4();
  EXPECT_TRUE(log_.bytes.empty()) << "processor interrupts off";
  EnableInterrupts();
  EXPECT_EQ(log_.bytes, (std::vector<std::uint8_t>{0x11, 0x22}));
  EXPECT_EQ(log_.interruptsEnabledInside, (std::vector<bool>{false, false}));
  EXPECT_TRUE(CurrentMachine().InterruptsEnabled());

  log_.acknowledge = false;
  sim_.Line(1).Deliver({0x33, 0x44});
  DelayMs(1);
  EXPECT_EQ(log_.bytes.size(), 3u) << "in service until the end of interrupt";
  OutPort(kPicCommandPort, kPicNonSpecificEoi);
  EXPECT_EQ(log_.bytes.size(), 4u);
}

TEST_F(MachineTest, EveryByteOfAFifoBurstGetsItsOwnInterrupt) {
  ArmCom1();
  OutPort(kCom1 + 2, 0x47);
  UnmaskIrq4();
  const std::vector<std::uint8_t> burst{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                        11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  sim_.Line(1).Deliver(burst);
  DelayMs(5);
  EXPECT_EQ(log_.bytes, burst);
}

TEST_F(MachineTest, WithoutOut2OrWithoutAHandlerNothingIsDelivered) {
  SetVector(kCom1Vector, InterruptVector{&TakeOneByte});
  OutPort(kCom1 + 1, 0x01);
  OutPort(kCom1 + 4, 0x03);  // DTR and RTS, no OUT2
  UnmaskIrq4();
  sim_.Line(1).Deliver({0x55});
  DelayMs(1);
  EXPECT_TRUE(log_.bytes.empty());

  SetVector(kCom1Vector, kMachineVector);
  OutPort(kCom1 + 4, 0x0B);
  DelayMs(1);
  EXPECT_TRUE(log_.bytes.empty());
  EXPECT_EQ(CurrentMachine().Pic().InService(), 0)
      << "an interrupt nobody took is not left in service";

  SetVector(kCom1Vector, InterruptVector{&TakeOneByte});
  EnableInterrupts();
  EXPECT_EQ(log_.bytes, std::vector<std::uint8_t>{0x55});
}

TEST_F(MachineTest, PauseUnlessInterruptedEndsWhenAHandlerHasRun) {
  ArmCom1();
  UnmaskIrq4();
  struct Case {
    const char* what;
    void (*pause)(unsigned);
    bool masked;
    std::uint64_t expectedMicros;
  };
  for (const Case& c : {Case{"nothing arrives", &DelayMsUnlessInterrupted, false, 3000},
                        Case{"a byte arrives", &DelayMsUnlessInterrupted, false, 1300},
                        Case{"a byte arrives, IRQ masked", &DelayMsUnlessInterrupted, true, 3000},
                        Case{"a byte arrives, plain pause", &DelayMs, false, 3000}}) {
    OutPort(kPicDataPort, static_cast<std::uint8_t>(c.masked ? InPort(kPicDataPort) | 0x10
                                                             : InPort(kPicDataPort) & ~0x10));
    const std::uint64_t start = sim_.NowMicros();
    if (std::string_view(c.what) != "nothing arrives") sim_.Line(1).Deliver({0x5A}, start + 1300);
    c.pause(3);
    EXPECT_EQ(sim_.NowMicros() - start, c.expectedMicros) << c.what;
    UnmaskIrq4();
    DelayMs(1);  // the masked case's byte is taken here
  }
  EXPECT_EQ(log_.bytes.size(), 3u);
}

// The loop of a read waiting for a byte: a 1 ms pause that a byte ends,
// then a carrier test.
std::uint64_t PauseAndTestCarrier(sim::SimPlatform& sim) {
  const std::uint64_t start = sim.NowMicros();
  DelayMsUnlessInterrupted(1);
  InPort(kCom1 + 6);
  return sim.NowMicros() - start;
}

// A read waiting up to `limitMs` for a byte, as the serial layer makes it
// (limit + 1 pauses); how long it took.
std::uint64_t WaitForByte(sim::SimPlatform& sim, unsigned limitMs, const HandlerLog& log) {
  const std::uint64_t start = sim.NowMicros();
  for (unsigned pauses = 0; pauses <= limitMs && log.bytes.empty(); ++pauses)
    PauseAndTestCarrier(sim);
  return sim.NowMicros() - start;
}

TEST_F(MachineTest, AWaitingReadKeepsItsTimeOutToTheMicrosecond) {
  ArmCom1();
  UnmaskIrq4();
  // The program's limits are multiples of 20 ms.
  for (unsigned limit : {20u, 100u, 1000u, 65520u}) {
    OutPort(kCom1 + 4, 0x0B);  // work of the program's before the read
    EXPECT_EQ(WaitForByte(sim_, limit, log_), (limit + 1) * 1000u) << limit << " ms";
  }
  // Any other run of pauses ends at most one group's share late.
  for (int pauses = 1; pauses <= 12; ++pauses) {
    OutPort(kCom1 + 4, 0x0B);
    std::uint64_t total = 0;
    for (int pause = 0; pause < pauses; ++pause) total += PauseAndTestCarrier(sim_);
    EXPECT_GE(total, pauses * 1000u) << pauses << " pauses";
    EXPECT_LE(total, pauses * 1000u + 3000) << pauses << " pauses";
  }
}

TEST_F(MachineTest, AByteEndsAWaitingReadWhenItArrives) {
  ArmCom1();
  UnmaskIrq4();
  // Times within the first pause, at its end, within a group's shared
  // sleep, at its end and far into the wait.
  for (std::uint64_t at : {300u, 1000u, 1700u, 2999u, 4200u, 5000u, 9100u, 250'000u}) {
    OutPort(kCom1 + 4, 0x0B);
    log_.bytes.clear();
    sim_.Line(1).Deliver({0x5A}, sim_.NowMicros() + at);
    EXPECT_EQ(WaitForByte(sim_, 1000, log_), at) << at << " us";
    EXPECT_EQ(log_.bytes, std::vector<std::uint8_t>{0x5A}) << at << " us";
  }
}

TEST_F(MachineTest, OnlyAWaitingReadsOneTestOfTheLineLetsItsPausesShareSleeps) {
  ArmCom1();
  UnmaskIrq4();
  struct Case {
    const char* between;
    void (*act)();
    bool shares;
  };
  for (const Case& c :
       {Case{"the read's carrier test", [] { InPort(kCom1 + 6); }, true},
        Case{"a second test: the next read begins",
             [] {
               InPort(kCom1 + 6);
               InPort(kCom1 + 6);
             },
             false},
        Case{"no test", [] {}, false},
        Case{"a register write", [] { OutPort(kPicCommandPort, kPicNonSpecificEoi); }, false},
        Case{"a data register read", [] { InPort(kCom1); }, false},
        Case{"a key check", [] { KeyAvailable(); }, false},
        Case{"screen output", [] { WriteText("."); }, false},
        Case{"a plain pause", [] { DelayMs(1); }, false},
        Case{"a file operation", [] { AppendText("/dev/null", "."); }, false}}) {
    OutPort(kCom1 + 4, 0x0B);
    std::uint64_t total = 0;
    int sleeps = 0;
    int shortOrLong = 0;
    for (int pause = 0; pause < 9; ++pause) {
      const std::uint64_t start = sim_.NowMicros();
      DelayMsUnlessInterrupted(1);
      const std::uint64_t length = sim_.NowMicros() - start;
      total += length;
      if (length > 0) ++sleeps;
      if (length != 1000) ++shortOrLong;
      c.act();
    }
    if (c.shares) {
      EXPECT_EQ(total, 9000u) << c.between;
      EXPECT_LE(sleeps, 3) << c.between << ": one sleep a group of pauses";
    } else {
      EXPECT_EQ(shortOrLong, 0) << c.between << ": every pause lasts its own 1 ms";
    }
  }
}

TEST(MachineWaits, PolledReadsTellTheLinesAroundTheirWaitAndSkipItWhenTheRegisterChanged) {
  using line::ProgramMoment;
  sim::SimPlatform sim;
  sim::MemoryLine& line = sim.Line(1);
  line.SetCharactersPerSecond(4000);  // a byte keeps the transmitter busy for 250 us
  // What the machine tells the line, and a line that frees its transmitter
  // when a wait starts (as a backend that batches output does) when asked.
  std::vector<std::pair<ProgramMoment, std::uint64_t>> notes;
  bool freedByWaitStart = false;
  line.OnMoment([&](ProgramMoment moment) {
    if (moment == ProgramMoment::Serving) return;
    notes.emplace_back(moment, sim.NowMicros());
    if (moment == ProgramMoment::AboutToWait && freedByWaitStart) line.FreeTransmitter();
  });
  constexpr std::uint16_t kLsr = kCom1 + 5;
  const auto sendAndPollThre = [&] {
    OutPort(kCom1, 'x');
    while ((InPort(kLsr) & 0x20) == 0) {
    }
  };

  // Busy for 250 us: the third identical read sleeps until then.
  const std::uint64_t start = sim.NowMicros();
  sendAndPollThre();
  EXPECT_EQ(sim.NowMicros(), start + 250);
  EXPECT_EQ(notes,
            (std::vector<std::pair<ProgramMoment, std::uint64_t>>{
                {ProgramMoment::AboutToWait, start}, {ProgramMoment::SleptOut, start + 250}}));

  // An event ends the wait early: the lines hear that it did.
  notes.clear();
  sim.At(sim.NowMicros() + 100, nullptr);
  sendAndPollThre();
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[1].first, ProgramMoment::WokenEarly);

  // The transmitter frees up as the wait starts: no sleep at all.
  notes.clear();
  freedByWaitStart = true;
  const std::uint64_t before = sim.NowMicros();
  sendAndPollThre();
  EXPECT_EQ(sim.NowMicros(), before);
  EXPECT_EQ(notes.size(), 1u) << "no wait, so no end of one";

  // The program's pauses tell the lines too.
  notes.clear();
  DelayMs(2);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front().first, ProgramMoment::AboutToWait);
  EXPECT_EQ(notes.back(), std::make_pair(ProgramMoment::SleptOut, before + 2000));
}

// The simulated machine with what it tells COM1's line recorded.
class NotedMachineTest : public ::testing::Test {
 protected:
  NotedMachineTest() : line_(sim_.Line(1)) {
    line_.OnMoment([this](line::ProgramMoment moment) {
      if (moment != line::ProgramMoment::Serving) notes_.emplace_back(moment, sim_.NowMicros());
    });
  }

  int Sleeps() const {
    int sleeps = 0;
    for (const auto& [moment, at] : notes_) {
      if (moment == line::ProgramMoment::WokenEarly || moment == line::ProgramMoment::SleptOut)
        ++sleeps;
    }
    return sleeps;
  }
  // A byte out that keeps the transmitter busy for `micros`.
  void SendTakingMicros(std::uint64_t micros) {
    line_.SetCharactersPerSecond(static_cast<std::uint32_t>(1'000'000 / micros));
    OutPort(kCom1, 'x');
  }

  sim::SimPlatform sim_;
  sim::MemoryLine& line_;
  std::vector<std::pair<line::ProgramMoment, std::uint64_t>> notes_;
};

TEST_F(NotedMachineTest, AWaitingReadWakesTheHostOnceAGroupOfPauses) {
  constexpr int kPauses = 1001;  // a read with a limit of 1000 ms
  const std::uint64_t start = sim_.NowMicros();
  for (int pause = 0; pause < kPauses; ++pause) {
    DelayMsUnlessInterrupted(1);
    InPort(kCom1 + 6);
  }
  EXPECT_EQ(sim_.NowMicros() - start, kPauses * 1000u);
  EXPECT_LE(Sleeps(), kPauses / 4 + 1);
}

TEST_F(NotedMachineTest, TestsOfStatusBitsOnTheWayNeverWait) {
  // Before each byte: a carrier test, a CTS test, a look at the transmitter.
  const std::uint64_t start = sim_.NowMicros();
  for (int byte = 0; byte < 100; ++byte) {
    InPort(kCom1 + 6);
    InPort(kCom1 + 6);
    InPort(kCom1 + 5);
    OutPort(kCom1, 0x41);
    line_.FreeTransmitter();
  }
  EXPECT_EQ(sim_.NowMicros(), start);
  EXPECT_TRUE(notes_.empty());
}

TEST_F(NotedMachineTest, APollOfAnUnchangingLineMakesFewReadsAndEndsOnTime) {
  constexpr std::uint16_t kLsr = kCom1 + 5;
  constexpr std::uint16_t kMsr = kCom1 + 6;
  // Stops a poll that never waits, which would otherwise spin for ever in
  // virtual time.
  constexpr int kReadLimit = 100'000;
  struct Case {
    const char* what;
    std::uint64_t busyMicros;
    bool alsoTestCarrier;
    int mostReads;
  };
  // At most three free reads of each register, then one read a wait: a wait
  // for the transmitter lasts until it frees up, at most 2 ms.
  for (const Case& c : {Case{"the transmitter for 250 us", 250, false, 4},
                        Case{"the transmitter for 5 ms", 5000, false, 3 + 3},
                        Case{"the transmitter and the carrier in turn", 5000, true, 2 * (3 + 3)}}) {
    const std::uint64_t start = sim_.NowMicros();
    SendTakingMicros(c.busyMicros);
    int reads = 0;
    for (bool free = false; !free && reads < kReadLimit;) {
      free = (InPort(kLsr) & 0x20) != 0;
      ++reads;
      if (!free && c.alsoTestCarrier) {
        InPort(kMsr);
        ++reads;
      }
    }
    EXPECT_LE(reads, c.mostReads) << c.what;
    EXPECT_EQ(sim_.NowMicros(), start + c.busyMicros) << c.what;
  }

  // A CTS that stays off: nothing says when it changes, and each wait is
  // short, so it is seen within 400 us when it comes.
  line_.SetCts(false);
  const std::uint64_t start = sim_.NowMicros();
  int reads = 0;
  while (sim_.NowMicros() < start + 10'000 && reads < kReadLimit) {
    InPort(kMsr);
    ++reads;
  }
  EXPECT_LE(reads, 3 + 10'000 / 400 + 1);
}

TEST(BiosTicks, CountAtTimesOfDay) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t ticks;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 18}, Case{3600, 65543}, Case{86399, 1573024}}) {
    EXPECT_EQ(TicksSinceMidnight(c.seconds * 1'000'000), c.ticks) << c.seconds << " s";
  }
}

TEST(BiosTicks, TickWordFollowsTheClockAndRestartsAtMidnight) {
  sim::SimPlatform sim;
  LocalClock start;
  start.year = 1992;
  start.month = 12;
  start.day = 31;
  start.hour = 23;
  start.minute = 59;
  start.second = 59;
  sim.SetLocalStart(start);
  EXPECT_EQ(ReadBiosWord(kBiosTickCount), 1573024 & 0xFFFF);

  sim.Advance(2'000'000);
  EXPECT_EQ(ReadBiosWord(kBiosTickCount), 18);
  EXPECT_EQ(ReadBiosWord(kBiosTickCount + 2), 0);
  const Date date = ReadDate();
  EXPECT_EQ(date.year, 1993);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(ReadTime().second, 1);

  WriteBiosWord(kBiosTickCount, 0x1234);
  EXPECT_EQ(ReadBiosWord(kBiosTickCount), 18) << "the count is the clock's, not memory";
}

TEST(BiosDataArea, SerialTableVideoModeAndWrites) {
  sim::SimPlatform sim;
  EXPECT_EQ(ReadBiosWord(0x0000), 0x3F8);
  EXPECT_EQ(ReadBiosWord(0x0002), 0x2F8);
  EXPECT_EQ(ReadBiosWord(kBiosCom3Base), 0x3E8);
  EXPECT_EQ(ReadBiosWord(kBiosCom4Base), 0x2E8);
  EXPECT_EQ(ReadBiosByte(kBiosVideoMode), 3);
  sim.SetVideoMode(7);
  EXPECT_EQ(ReadBiosByte(kBiosVideoMode), 7);
  WriteBiosWord(kBiosCom4Base, 0xBEEF);
  EXPECT_EQ(ReadBiosWord(kBiosCom4Base), 0xBEEF);
  EXPECT_EQ(ReadBiosByte(kBiosCom4Base), 0xEF);
}

}  // namespace
}  // namespace vorbex::platform::hw
