/*
 * Checks, on a simulated machine, what opening and restoring a serial port does to the hardware
 * and in what order, and how the character time follows from the divisor latch. Each test sets up
 * the machine and the shared State(), calls the code under test, then looks at the access log, the
 * registers, the vector or the transcript. Where the log is compared or searched, it is cleared
 * after the setup, so that it starts with the call under test. Expected accesses are lists of
 * Step, which ExpectAccesses turns into text and compares whole.
 */
#include "serial/Port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hardware.h"
#include "platform/hw/CurrentMachine.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "testing/SimulatedRun.h"

namespace vorbex::serial {
namespace {

using sim::AccessKind;
using sim::PortAccess;

// One expected access; a read matches whatever value it returned.
struct Step {
  AccessKind kind;
  std::uint16_t address;
  // Empty means the value is not compared.
  std::optional<std::uint16_t> value;
};

std::string Describe(AccessKind kind, std::uint16_t address, std::optional<std::uint16_t> value) {
  // Indexed by the number of the AccessKind, so the order here must follow the enumerators. An Out
  // of 0xA8 to port 0x21 becomes "out 0021 = 00A8".
  static const char* const names[] = {"in", "out", "vector", "bios"};
  char text[40];
  std::snprintf(text, sizeof text, "%s %04X", names[static_cast<int>(kind)], address);
  std::string result = text;
  if (value) {
    std::snprintf(text, sizeof text, " = %04X", *value);
    result += text;
  }
  return result;
}

// Both lists as text, reads without their values, so a mismatch shows
// where the order departs.
void ExpectAccesses(const std::vector<PortAccess>& actual, const std::vector<Step>& expected) {
  std::vector<std::string> got;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // Accesses and steps are paired by index. Where the step has no value, the actual one is left
    // out too, so that the texts can be equal. An access beyond the expected list shows its value
    // and still fails the comparison, as the lists then differ in length.
    const bool compareValue = i >= expected.size() || expected[i].value.has_value();
    got.push_back(
        Describe(actual[i].kind, actual[i].address,
                 compareValue ? std::optional<std::uint16_t>(actual[i].value) : std::nullopt));
  }
  for (const Step& step : expected) want.push_back(Describe(step.kind, step.address, step.value));
  EXPECT_EQ(got, want);
}

Step In(std::uint16_t port) { return {AccessKind::In, port, std::nullopt}; }
Step Out(std::uint16_t port, std::uint16_t value) { return {AccessKind::Out, port, value}; }

// The value the first read of `port` returned.
std::uint16_t FirstRead(const std::vector<PortAccess>& log, std::uint16_t port) {
  for (const PortAccess& access : log) {
    if (access.kind == AccessKind::In && access.address == port) return access.value;
  }
  // The failure is recorded but the test goes on, so the 0 below only gives the caller something
  // to continue with.
  ADD_FAILURE() << "no read of " << port;
  return 0;
}

struct PortCase {
  char digit;
  bool fifo;
  std::uint16_t base;
  std::uint8_t vector;
  // The open clears one bit of 0xB8 (1011 1000): bit 4 for IRQ 4 gives 0xA8, bit 3 for IRQ 3 gives
  // 0xB0.
  std::uint8_t maskWhileOpen;  // from 0xB8 before the run
};

class PortBringUp : public ::testing::TestWithParam<PortCase> {
 protected:
  void SetUp() override {
    // Mask with both IRQ 3 and IRQ 4 set and another bit clear, and BIOS
    // words unlike the ones the open writes.
    platform::OutPort(platform::hw::kPicDataPort, 0xB8);
    platform::WriteBiosWord(platform::kBiosCom3Base, 0x0000);
    platform::WriteBiosWord(platform::kBiosCom4Base, 0x1234);
    // Taken before the open replaces it, to compare with after the restore.
    vectorBefore_ = platform::GetVector(GetParam().vector);
    State().portDigit = GetParam().digit;
    State().fifoEnabled = GetParam().fifo;
    sim_.ClearAccesses();
  }

  testing::SimulatedRun sim_;
  platform::InterruptVector vectorBefore_;
};

TEST_P(PortBringUp, OpensAndRestoresInTheBindingOrder) {
  const PortCase& c = GetParam();
  const auto base = c.base;
  // The addition is done in int, hence the cast back; for COM1, reg(6) is 0x3FE.
  auto reg = [base](int offset) { return static_cast<std::uint16_t>(base + offset); };

  ASSERT_TRUE(InitialisePort());
  // A copy, because the log is cleared before RestorePort runs while this list is still needed
  // afterwards.
  const std::vector<PortAccess> openLog = sim_.Accesses();
  EXPECT_EQ(State().portBase, base);
  EXPECT_EQ(State().lsrPort, reg(5));
  EXPECT_EQ(State().msrPort, reg(6));
  EXPECT_TRUE(State().savedPort.saved);

  // While open: our handler on the vector, BIOS table fixed for COM3/COM4.
  EXPECT_EQ(platform::GetVector(c.vector).handler, &ReceiveInterrupt);
  EXPECT_EQ(platform::ReadBiosWord(platform::kBiosCom3Base), 0x03E8);
  EXPECT_EQ(platform::ReadBiosWord(platform::kBiosCom4Base), 0x02E8);
  EXPECT_EQ(platform::InPort(platform::hw::kPicDataPort), c.maskWhileOpen);
  // Keeps the open's accesses, and the checks just made, out of the restore's log.
  sim_.ClearAccesses();

  RestorePort();
  const std::vector<PortAccess> restoreLog = sim_.Accesses();

  // The order matters in two places. Setting bit 7 of the line control (0x03 becomes 0x83) turns
  // offsets 0 and 1 into the divisor latch, so the two reads that follow must lie between the two
  // line control writes. The handler goes on the vector before the mask bit is cleared, and the
  // UART's interrupt enable at offset 1 comes after both, so no interrupt of the port finds the
  // old handler.
  std::vector<Step> open = {
      In(reg(6)),       // carrier test
      Out(0x20, 0x20),  // ring emptied
      In(reg(1)),
      In(0x21),
      In(reg(5)),
      In(reg(6)),  // state saved
      In(reg(3)),
      Out(reg(3), 0x83),
      In(reg(0)),
      In(reg(1)),
      Out(reg(3), 0x03),  // divisor read, line control as it was
      {AccessKind::WriteBiosWord, 0x0004, 0x03E8},
      {AccessKind::WriteBiosWord, 0x0006, 0x02E8},
      {AccessKind::SetVector, c.vector, 1},
      In(0x21),
      Out(0x21, c.maskWhileOpen),
      Out(reg(4), 0x0B),
      Out(reg(1), 0x01),
      Out(reg(6), 0x80),
  };
  if (c.fifo) open.push_back(Out(reg(2), 0x47));
  for (int offset = 0; offset <= 6; ++offset) open.push_back(In(reg(offset)));
  open.push_back(Out(0x20, 0x20));
  open.push_back(In(reg(6)));       // carrier test after opening
  open.push_back(Out(0x20, 0x20));  // ring emptied
  ExpectAccesses(openLog, open);

  // The first read of offset 1 comes before the latch is opened, so it is the interrupt enable
  // register; the next one in the log is the divisor's high byte.
  const std::uint16_t savedIer = FirstRead(openLog, reg(1));
  // Index 5 is the read that saves the state. FirstRead would return the carrier test at index 0
  // instead. The size check is needed because a failed ExpectAccesses does not end the test, so
  // the log may be shorter.
  const std::uint16_t savedMsr = openLog.size() > 5 ? openLog[5].value : 0;
  std::vector<Step> restore;
  // 0x47 from the open with bit 0, the FIFO enable, cleared.
  if (c.fifo) restore.push_back(Out(reg(2), 0x46));
  restore.push_back(Out(reg(1), savedIer));
  restore.push_back(Out(reg(6), savedMsr));
  restore.push_back(Out(0x21, 0xB8));
  // The vector goes back only after the interrupt enable and the mask have, the reverse of the
  // open.
  restore.push_back({AccessKind::SetVector, c.vector, 0});
  for (int offset = 0; offset <= 6; ++offset) restore.push_back(In(reg(offset)));
  restore.push_back(Out(0x20, 0x20));
  restore.push_back({AccessKind::WriteBiosWord, 0x0004, 0x0000});
  restore.push_back({AccessKind::WriteBiosWord, 0x0006, 0x1234});
  ExpectAccesses(restoreLog, restore);

  // Afterwards: everything put back except the modem control register, so
  // DTR and RTS stay on.
  EXPECT_EQ(platform::GetVector(c.vector), vectorBefore_);
  EXPECT_EQ(platform::InPort(platform::hw::kPicDataPort), 0xB8);
  EXPECT_EQ(platform::ReadBiosWord(platform::kBiosCom3Base), 0x0000);
  EXPECT_EQ(platform::ReadBiosWord(platform::kBiosCom4Base), 0x1234);
  EXPECT_EQ(platform::InPort(reg(4)), 0x0B);
  const int com = c.digit - '0';
  EXPECT_TRUE(sim_.Line(com).Dtr());
  EXPECT_TRUE(sim_.Line(com).Rts());
}

INSTANTIATE_TEST_SUITE_P(AllPorts, PortBringUp,
                         ::testing::Values(PortCase{'1', false, 0x3F8, 0x0C, 0xA8},
                                           PortCase{'1', true, 0x3F8, 0x0C, 0xA8},
                                           PortCase{'2', false, 0x2F8, 0x0B, 0xB0},
                                           PortCase{'2', true, 0x2F8, 0x0B, 0xB0},
                                           PortCase{'3', false, 0x3E8, 0x0C, 0xA8},
                                           PortCase{'3', true, 0x3E8, 0x0C, 0xA8},
                                           PortCase{'4', false, 0x2E8, 0x0B, 0xB0},
                                           PortCase{'4', true, 0x2E8, 0x0B, 0xB0}),
                         [](const ::testing::TestParamInfo<PortCase>& param) {
                           // The std::string comes first so that the digit is appended as a
                           // character; adding it to the bare literal would move a pointer. The
                           // suffix keeps names unique, as in COM3 and COM3_fifo.
                           return std::string("COM") + param.param.digit +
                                  (param.param.fifo ? "_fifo" : "");
                         });

// True if the log has a write to a vector, a BIOS word, the eight UART registers from `base` or
// the interrupt mask. Reads do not count, nor do writes to other ports, such as the 0x20 sent to
// port 0x20.
bool WritesUartOrMachine(const std::vector<PortAccess>& log, std::uint16_t base) {
  for (const PortAccess& access : log) {
    if (access.kind == AccessKind::SetVector || access.kind == AccessKind::WriteBiosWord)
      return true;
    if (access.kind == AccessKind::Out && access.address >= base && access.address <= base + 7)
      return true;
    if (access.kind == AccessKind::Out && access.address == platform::hw::kPicDataPort) return true;
  }
  return false;
}

TEST(InitialisePort, NoCarrierChangesNothing) {
  testing::SimulatedRun sim;
  sim.Line(2).SetCarrier(false);
  State().portDigit = '2';
  sim.ClearAccesses();
  EXPECT_FALSE(InitialisePort());
  EXPECT_FALSE(WritesUartOrMachine(sim.Accesses(), 0x2F8));
  EXPECT_FALSE(State().savedPort.saved);
  EXPECT_EQ(State().portName, "COM2:");
  EXPECT_THAT(sim.Transcript(), ::testing::HasSubstr("Carrier NOT Detected!\n"));
  // This message belongs to a carrier lost at the second test, which the next test covers.
  EXPECT_THAT(sim.Transcript(), ::testing::Not(::testing::HasSubstr("Port Did NOT")));
}

// The carrier is there at the first test and gone at the second: the port
// is put back as it was.
TEST(InitialisePort, CarrierLostWhileOpeningRestoresEverything) {
  testing::SimulatedRun sim;
  platform::OutPort(platform::hw::kPicDataPort, 0xB8);
  platform::WriteBiosWord(platform::kBiosCom3Base, 0x0000);
  platform::WriteBiosWord(platform::kBiosCom4Base, 0x1234);
  const platform::InterruptVector vectorBefore = platform::GetVector(0x0C);
  const std::uint8_t ierBefore = platform::InPort(0x3F9);
  State().portDigit = '1';
  // Relies on the first carrier test coming before these 100 ms of virtual time have passed and
  // the second one after.
  sim.At(sim.NowMicros() + 100000, [&sim] { sim.Line(1).SetCarrier(false); });
  sim.ClearAccesses();

  EXPECT_FALSE(InitialisePort());

  // The return value is the same for both carrier failures; the message shows that it was the
  // second test that failed.
  EXPECT_THAT(sim.Transcript(), ::testing::HasSubstr("Port Did NOT Initialize!\n"));
  EXPECT_EQ(platform::GetVector(0x0C), vectorBefore);
  EXPECT_EQ(platform::InPort(platform::hw::kPicDataPort), 0xB8);
  EXPECT_EQ(platform::InPort(0x3F9), ierBefore);
  EXPECT_EQ(platform::ReadBiosWord(platform::kBiosCom3Base), 0x0000);
  EXPECT_EQ(platform::ReadBiosWord(platform::kBiosCom4Base), 0x1234);
  // Offset 6 got back the value read before the open.
  const std::vector<PortAccess>& log = sim.Accesses();
  std::optional<std::uint16_t> lastMsrWrite;
  for (const PortAccess& access : log) {
    // Later writes replace earlier ones, because the open writes 0x80 here before the restore
    // writes the saved value.
    if (access.kind == AccessKind::Out && access.address == 0x3FE) lastMsrWrite = access.value;
  }
  ASSERT_TRUE(lastMsrWrite.has_value());
  EXPECT_EQ(*lastMsrWrite, State().savedPort.modemStatus);
  // Without this, a saved value of 0x80 would hide a missing restore, since the open's own write
  // would match it.
  EXPECT_NE(*lastMsrWrite, 0x80);
}

namespace hw = platform::hw;

constexpr std::uint16_t kCom1LineControl = 0x3F8 + hw::UART_LCR;

// Picks out the access that opens the latch: 0x83 matches, 0x03 does not.
bool OpensDivisorLatch(const PortAccess& access) {
  return access.kind == AccessKind::Out && access.address == kCom1LineControl &&
         (access.value & hw::UART_LCR_DLAB) != 0;
}

// Copies the waiting bytes, oldest first, without taking them out. The loop goes by rxCount, so an
// empty ring gives an empty list.
std::vector<std::uint8_t> RingContents() {
  const RxRingState& ring = State().ring;
  std::vector<std::uint8_t> bytes;
  std::uint16_t slot = ring.rxTail;
  for (std::uint16_t i = 0; i < ring.rxCount; ++i) {
    bytes.push_back(ring.slots[slot]);
    // Slots run from 1 to kRxRingSize, so the one after the last is 1, not 0.
    slot = slot >= kRxRingSize ? std::uint16_t{1} : static_cast<std::uint16_t>(slot + 1);
  }
  return bytes;
}

struct DivisorCase {
  std::uint16_t divisor;
  std::uint32_t characterMicros;
};

// The latch is read as the port opens, with the processor's interrupts off
// while it is open; a latch holding 0 counts as the fastest speed.
TEST(CharacterMicros, ComesFromTheLatchReadAsThePortOpens) {
  // The times fit ten bits per character at 115200 / divisor, with the speed cut to whole bits per
  // second first. Divisor 12 gives 9600 and 1041 microseconds; 0xFFFF gives 1 bit per second and
  // so ten seconds.
  const DivisorCase cases[] = {{1, 86}, {12, 1041}, {384, 33333}, {0xFFFF, 10'000'000}, {0, 86}};
  for (const DivisorCase& c : cases) {
    SCOPED_TRACE(c.divisor);
    testing::SimulatedRun sim;
    // The latch must be open for offsets 0 and 1 to take the divisor, low byte and high byte: 384
    // is 0x0180, so 0x80 and 0x01.
    platform::OutPort(kCom1LineControl, hw::UART_LCR_WLEN8 | hw::UART_LCR_DLAB);
    platform::OutPort(0x3F8 + hw::UART_DLL, static_cast<std::uint8_t>(c.divisor & 0xFF));
    platform::OutPort(0x3F8 + hw::UART_DLM, static_cast<std::uint8_t>(c.divisor >> 8));
    platform::OutPort(kCom1LineControl, hw::UART_LCR_WLEN8);
    State().portDigit = '1';
    // Stays empty if the latch is never opened, and then the comparison with false fails as well.
    std::optional<bool> interruptsOnInWindow;
    // Registered after the setup's own latch write, which would match too.
    sim.AfterAccess(OpensDivisorLatch,
                    [&] { interruptsOnInWindow = hw::CurrentMachine().InterruptsEnabled(); });

    ASSERT_TRUE(InitialisePort());

    EXPECT_EQ(interruptsOnInWindow, false);
    EXPECT_EQ(CharacterMicros(), c.characterMicros);
    EXPECT_EQ(platform::InPort(kCom1LineControl), hw::UART_LCR_WLEN8);
  }
}

// The receiving engine asks for the character time at the end run, while
// bytes still arrive. A byte arriving in the middle of the call, where the
// divisor latch used to be open, reaches the ring once and intact.
TEST(CharacterMicros, ByteArrivingDuringTheCallReachesTheRingOnce) {
  testing::SimulatedRun sim;
  State().portDigit = '1';
  ASSERT_TRUE(InitialisePort());
  constexpr std::uint8_t kByte = 0x5A;
  bool delivered = false;
  auto deliver = [&] {
    sim.Line(1).Deliver({kByte});
    delivered = true;
  };
  // Registered after the open, whose own latch window would otherwise trigger the delivery too
  // early.
  sim.AfterAccess(OpensDivisorLatch, deliver);

  EXPECT_EQ(CharacterMicros(), 86u);
  // Without a latch window in the call the byte comes as it returns.
  if (!delivered) deliver();
  sim.Advance(1000);

  // Comparing the whole contents catches a lost, a doubled and a changed byte alike.
  EXPECT_EQ(RingContents(), std::vector<std::uint8_t>{kByte});
  EXPECT_EQ(State().ring.droppedBytes, 0u);
}

}  // namespace
}  // namespace vorbex::serial
