/*
 * Checks the simulated platform through the calls a program makes: port reads and writes, pauses,
 * key and date reads. Each test builds a SimPlatform of its own, whose clock starts at 0, so
 * expected times can be given to the microsecond. The loops that poll a status register end
 * because polling moves the virtual clock, which runs the events and peer callbacks on the way.
 */
#include "platform/sim/SimPlatform.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "platform/sim/SimEnvironment.h"

namespace vorbex::sim {
namespace {

using platform::InPort;
using platform::OutPort;

constexpr std::uint16_t kCom2 = 0x2F8;
constexpr std::uint16_t kLsr = kCom2 + 5;
constexpr std::uint16_t kMsr = kCom2 + 6;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kThre = 0x20;
// 1,000,000 / 11520 is 86.8, rounded up to whole microseconds.
constexpr std::uint64_t kCharMicros = 87;  // 11520 characters a second

TEST(SimClock, LongPauseIsVirtual) {
  SimPlatform sim;
  const std::uint64_t before = sim.NowMicros();
  sim.Run([] {
    platform::DelayMs(2000);
    // With the pause above this makes 66 pauses of 2 s, or 132 s.
    for (int i = 0; i < 65; ++i) platform::DelayMs(2000);
  });
  EXPECT_EQ(sim.NowMicros() - before, 132'000'000u);
  EXPECT_EQ(platform::MonotonicMs(), sim.NowMicros() / 1000);
}

TEST(SimClock, LocalDateStartsOnTheFixedDayAndRollsOver) {
  struct Case {
    platform::LocalClock start;
    std::uint64_t advanceSeconds;
    int year, month, day, hour, minute, second;
  };
  // 3661 s is 1 h 1 min 1 s, so 14:05:00 becomes 15:06:01. The two February rows differ only in
  // the year: 1992 has a 29th, 1993 goes straight to March.
  const Case cases[] = {
      {DefaultLocalStart(), 0, 1992, 3, 18, 14, 5, 0},
      {DefaultLocalStart(), 3600 + 61, 1992, 3, 18, 15, 6, 1},
      {{1992, 2, 28, 23, 59, 59, 0}, 1, 1992, 2, 29, 0, 0, 0},
      {{1993, 2, 28, 23, 59, 59, 0}, 1, 1993, 3, 1, 0, 0, 0},
      {{1992, 12, 31, 12, 0, 0, 0}, 86400 * 2, 1993, 1, 2, 12, 0, 0},
  };
  for (const Case& c : cases) {
    const platform::LocalClock now = LocalClockAfter(c.start, c.advanceSeconds * 1'000'000);
    EXPECT_EQ((std::vector<int>{now.year, now.month, now.day, now.hour, now.minute, now.second}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}))
        << c.start.year << "-" << c.start.month << "-" << c.start.day << " + " << c.advanceSeconds;
  }
  SimPlatform sim;
  const platform::Date date = platform::ReadDate();
  const platform::Time time = platform::ReadTime();
  EXPECT_EQ((std::vector<int>{date.year, date.month, date.day, time.hour, time.minute}),
            (std::vector<int>{1992, 3, 18, 14, 5}));
}

TEST(SimLine, DeliveredBytesArriveOneCharacterTimeApart) {
  SimPlatform sim;
  sim.Line(2).Deliver({'a', 'b'});
  EXPECT_EQ(InPort(kLsr) & kDataReady, kDataReady);
  EXPECT_EQ(InPort(kCom2), 'a');
  EXPECT_EQ(InPort(kLsr) & kDataReady, 0) << "'b' is still on the line";
  // 'b' is due 87 microseconds after 'a': after 86 it cannot be read yet, after one more it can.
  sim.Advance(kCharMicros - 1);
  EXPECT_EQ(InPort(kLsr) & kDataReady, 0);
  sim.Advance(1);
  EXPECT_EQ(InPort(kCom2), 'b');

  sim.Line(2).SetCharactersPerSecond(960);
  const std::uint64_t at = sim.NowMicros() + 5000;
  sim.Line(2).Deliver({'c', 'd'}, at);
  sim.Advance(5000);
  EXPECT_EQ(InPort(kCom2), 'c');
  // At 960 characters a second a byte takes 1041.7 microseconds, rounded up to 1042, so 1041 is
  // still too early.
  sim.Advance(1041);
  EXPECT_EQ(InPort(kLsr) & kDataReady, 0);
  sim.Advance(1);
  EXPECT_EQ(InPort(kCom2), 'd');
}

TEST(SimLine, SentBytesOccupyTheTransmitterAndReachThePeerWhenOnTheLine) {
  SimPlatform sim;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> seen;
  sim.Line(2).OnByteSent([&](std::uint8_t byte) { seen.emplace_back(byte, sim.NowMicros()); });
  const std::uint64_t start = sim.NowMicros();
  OutPort(kCom2, 'x');
  // Sent lists the byte as soon as the program writes it; the peer callback comes only when the
  // character time has passed.
  EXPECT_EQ(sim.Line(2).Sent(), std::vector<std::uint8_t>{'x'});
  EXPECT_EQ(InPort(kLsr) & kThre, 0);
  // A busy loop on LSR moves virtual time to the moment the line is free.
  while ((InPort(kLsr) & kThre) == 0) {
  }
  EXPECT_EQ(sim.NowMicros() - start, kCharMicros);
  OutPort(kCom2, 'y');
  sim.Advance(kCharMicros);
  // 'y' is written just as 'x' has left, 87 after the start, so the peer gets it at 174.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{
                      {'x', start + kCharMicros}, {'y', start + 2 * kCharMicros}}));
  sim.Line(2).ClearSent();
  EXPECT_TRUE(sim.Line(2).Sent().empty());
}

TEST(SimLine, PeerAnswersWhileTheProgramWaits) {
  SimPlatform sim;
  sim.Line(1).OnByteSent([&](std::uint8_t byte) {
    if (byte == 0x05) sim.Line(1).Deliver({0x06});
  });
  OutPort(0x3F8, 0x05);
  while ((InPort(0x3FD) & kDataReady) == 0) {
  }
  EXPECT_EQ(InPort(0x3F8), 0x06);
}

TEST(SimLine, CarrierCtsAndModemControlAreUnderTheTestsControl) {
  SimPlatform sim;
  // 0x80 is carrier and 0x10 is CTS, both on from the start.
  EXPECT_EQ(InPort(kMsr) & 0x90, 0x90);
  EXPECT_FALSE(sim.Line(2).Dtr());
  // Bits 0 and 1 of the modem control register drive DTR and RTS; 0x0B sets both.
  OutPort(kCom2 + 4, 0x0B);
  EXPECT_TRUE(sim.Line(2).Dtr());
  EXPECT_TRUE(sim.Line(2).Rts());
  sim.Line(2).SetCarrier(false);
  EXPECT_EQ(InPort(kMsr) & 0x80, 0);
  sim.Line(2).SetCts(false);
  EXPECT_EQ(InPort(kMsr) & 0x10, 0);
  sim.At(sim.NowMicros() + 3000, [&] { sim.Line(2).SetCts(true); });
  // Polling for CTS costs virtual time only and sees it come back.
  while ((InPort(kMsr) & 0x10) == 0) {
  }
  // The bounds can be absolute because the clock still stands at 0 when the event is scheduled;
  // the upper one lets polling overshoot by less than 1 ms.
  EXPECT_GE(sim.NowMicros(), 3000u);
  EXPECT_LT(sim.NowMicros(), 3000u + 1000);
  EXPECT_EQ(InPort(0x3FE) & 0x90, 0x90) << "the other ports keep their lines";
}

TEST(SimPlatformTest, AccessLogRecordsEveryAccessInOrder) {
  SimPlatform sim;
  platform::SetVector(0x0B, platform::InterruptVector{[] {}});
  const std::uint8_t mask = InPort(0x21);
  OutPort(0x21, 0xB0);
  platform::WriteBiosWord(platform::kBiosCom3Base, 0x03E8);
  platform::SetVector(0x0B, platform::InterruptVector{});
  platform::ReadBiosWord(platform::kBiosCom3Base);
  // Comparing the whole log also shows that construction left no entry and that the BIOS read
  // above is not recorded. A vector is logged as 1 when it holds a handler and as 0 when empty.
  EXPECT_EQ(sim.Accesses(), (std::vector<PortAccess>{{AccessKind::SetVector, 0x0B, 1},
                                                     {AccessKind::In, 0x21, mask},
                                                     {AccessKind::Out, 0x21, 0xB0},
                                                     {AccessKind::WriteBiosWord, 0x0004, 0x03E8},
                                                     {AccessKind::SetVector, 0x0B, 0}}));
  sim.ClearAccesses();
  EXPECT_TRUE(sim.Accesses().empty());
}

// The action sees the access done and runs once; the machine takes in what
// it delivered before the program's next access.
TEST(SimPlatformTest, AfterAccessRunsOnceWhereTheAccessTookEffect) {
  SimPlatform sim;
  constexpr std::uint16_t kScratch = 0x3F8 + 7;
  int runs = 0;
  std::uint8_t seen = 0;
  sim.AfterAccess(
      [](const PortAccess& access) {
        return access.kind == AccessKind::Out && access.address == kScratch;
      },
      [&] {
        ++runs;
        seen = InPort(kScratch);
        sim.Line(1).Deliver({0x5A});
      });
  InPort(kScratch);
  EXPECT_EQ(runs, 0) << "a read does not match";
  OutPort(kScratch, 0x21);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, 0x21);
  EXPECT_EQ(sim.Line(1).Waiting(), 0u) << "the byte is in the UART";
  EXPECT_EQ(InPort(0x3F8), 0x5A);
  OutPort(kScratch, 0x22);
  EXPECT_EQ(runs, 1);
}

TEST(SimPlatformTest, RunGivesTheExitCodeOrNothing) {
  SimPlatform sim;
  // EndProcess leaves the body by an exception that Run catches, so the test goes on and the same
  // platform can run another body.
  EXPECT_EQ(sim.Run([] { platform::EndProcess(3); }), 3);
  EXPECT_EQ(sim.Run([] {}), std::nullopt);
}

TEST(SimPlatformTest, KeysArriveAtTheirTime) {
  SimPlatform sim;
  sim.QueueKey(27, 5000);
  EXPECT_FALSE(platform::KeyAvailable());
  platform::DelayMs(4);
  EXPECT_FALSE(platform::KeyAvailable());
  platform::DelayMs(1);
  // ASSERT ends the test here if no key came, before a read that would have nothing to take.
  ASSERT_TRUE(platform::KeyAvailable());
  EXPECT_EQ(platform::ReadKeyCode(), 27);
}

TEST(SimPlatformTest, ConstructionStartsFromAFreshMachine) {
  {
    // The inner block destroys the first platform before the second is built; if they overlapped,
    // the first's destructor would uninstall the second's machine and environment.
    SimPlatform first;
    OutPort(0x21, 0x00);
    OutPort(0x3F8 + 7, 0x5A);
  }
  SimPlatform second;
  // A new machine starts with the interrupt mask at 0xB8, whatever the first one left there.
  EXPECT_EQ(InPort(0x21), 0xB8);
  EXPECT_EQ(InPort(0x3F8 + 7), 0);
  EXPECT_EQ(second.NowMicros(), 0u);
}

}  // namespace
}  // namespace vorbex::sim
