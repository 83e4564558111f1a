/*
 * Drives one Uart through its registers and compares what they return with what the in-memory line
 * has sent, still holds or shows on its modem outputs. Line settings that must be there from the
 * start are put on line_ before Make, because the Uart's constructor reads them. Delivered bytes
 * stay in the line until Serve, an RBR read or an FCR write takes them in, so tests call Serve
 * where they need arrivals to be seen.
 */
#include "platform/hw/Uart.h"

#include <gtest/gtest.h>

#include "platform/sim/MemoryLineImpl.h"
#include "platform/sim/SimEnvironment.h"

namespace vorbex::platform::hw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The UART alone on the simulated platform's in-memory line, whose far end
// is the test; time passes only when the test says so.
class UartTest : public ::testing::Test {
 protected:
  // A second call destroys the earlier Uart once the new one is built, so references returned
  // before then dangle.
  Uart& Make() {
    uart_ = std::make_unique<Uart>(line_.MakeBackend());
    return *uart_;
  }
  void Pass(std::uint64_t micros) {
    const std::uint64_t until = env_.NowMicros() + micros;
    while (env_.NowMicros() < until) env_.WaitUntil(until);
  }
  // Bytes the far end sent, all of them arrived by now.
  void Arrived(const Bytes& bytes) {
    line_.Deliver(bytes);
    Pass(bytes.size() * line_.CharacterMicros());
  }
  // Declaration order matters: line_ is built on env_, and uart_, declared last, is destroyed
  // while both still exist.
  sim::SimEnvironment env_;
  sim::MemoryLineImpl line_{env_};
  std::unique_ptr<Uart> uart_;
};

TEST_F(UartTest, DivisorLatchStartsAtTheLineSpeedAndIsReachedOnlyWithDlab) {
  line_.SetCharactersPerSecond(240);  // 2400 baud
  line_.SetFormat({8, line::Parity::Even, 1});
  Uart& uart = Make();
  constexpr std::uint8_t k8E1 = UART_LCR_WLEN8 | UART_LCR_PARITY | UART_LCR_EPAR;
  EXPECT_EQ(uart.Read(UART_LCR), k8E1);

  uart.Write(UART_LCR, k8E1 | UART_LCR_DLAB);
  EXPECT_EQ(uart.Read(UART_DLL), 48);  // 115200 / 2400
  EXPECT_EQ(uart.Read(UART_DLM), 0);
  // Different halves show that each write leaves the other alone: the divisor goes from 0x0030 to
  // 0x0001 and then to 0x0201.
  uart.Write(UART_DLL, 0x01);
  uart.Write(UART_DLM, 0x02);
  EXPECT_EQ(uart.Read(UART_DLL), 0x01);
  EXPECT_EQ(uart.Read(UART_DLM), 0x02);
  EXPECT_TRUE(line_.Sent().empty()) << "a divisor write is not a byte to send";

  uart.Write(UART_LCR, k8E1);
  // DLM and IER share offset 1, so a misdirected 0x02 would show up here.
  EXPECT_EQ(uart.Read(UART_IER), 0) << "interrupt enable untouched by the divisor writes";
  uart.Write(UART_THR, 'A');
  EXPECT_EQ(line_.Sent(), Bytes{'A'});
}

TEST_F(UartTest, LineControlShowsTheLinesCharacterFormat) {
  // Expected values as the datasheet gives them: word length in bits 0-1,
  // stop bits in bit 2, parity enable in bit 3, even parity in bit 4.
  const struct {
    line::CharacterFormat format;
    std::uint8_t lineControl;
  } cases[] = {
      {{8, line::Parity::None, 1}, 0x03}, {{5, line::Parity::None, 1}, 0x00},
      {{6, line::Parity::None, 2}, 0x05}, {{7, line::Parity::Odd, 1}, 0x0A},
      {{7, line::Parity::Even, 1}, 0x1A}, {{8, line::Parity::Even, 2}, 0x1F},
  };
  for (const auto& c : cases) {
    line_.SetCharactersPerSecond(960);
    line_.SetFormat(c.format);
    // The format is read at construction, so each case needs a fresh Uart.
    EXPECT_EQ(Make().Read(UART_LCR), c.lineControl) << int{c.format.dataBits} << " data bits";
  }
}

TEST_F(UartTest, InterruptIdentificationAndOutputFollowDataIerAndOut2) {
  Uart& uart = Make();
  EXPECT_EQ(uart.Read(UART_IIR), UART_IIR_NO_INT);

  Arrived({0x42});
  uart.Serve();
  EXPECT_EQ(uart.Read(UART_IIR), UART_IIR_NO_INT) << "received data interrupt not enabled";

  // The byte is already in the buffer, so enabling the interrupt is enough to make it pending,
  // without another Serve.
  uart.Write(UART_IER, UART_IER_RDI);
  EXPECT_EQ(uart.Read(UART_IIR), UART_IIR_RDI);
  EXPECT_FALSE(uart.InterruptOutput()) << "OUT2 keeps the output off the IRQ line";

  uart.Write(UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
  EXPECT_TRUE(uart.InterruptOutput());

  EXPECT_EQ(uart.Read(UART_RBR), 0x42);
  EXPECT_FALSE(uart.InterruptOutput());
  EXPECT_EQ(uart.Read(UART_IIR), UART_IIR_NO_INT);

  // 0x47 is enable, both clear bits and the 4-byte trigger; 0x46 is the same without enable, which
  // takes the two FIFO bits out of the identification.
  uart.Write(UART_FCR, 0x47);
  EXPECT_EQ(uart.Read(UART_IIR), UART_IIR_FIFO_ON | UART_IIR_NO_INT);
  uart.Write(UART_FCR, 0x46);
  EXPECT_EQ(uart.Read(UART_IIR), UART_IIR_NO_INT);
}

TEST_F(UartTest, WithoutFifoOneByteIsHeldAndTheRestWaitInTheLine) {
  Uart& uart = Make();
  Arrived({1, 2, 3});
  uart.Serve();
  EXPECT_EQ(line_.Waiting(), 2u) << "bytes beyond the receive buffer stay with the host";
  EXPECT_EQ(uart.Read(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
  // Each read pulls the next byte in from the line, so no Serve is needed between these three.
  EXPECT_EQ(uart.Read(UART_RBR), 1);
  EXPECT_EQ(uart.Read(UART_RBR), 2);
  EXPECT_EQ(uart.Read(UART_RBR), 3);
  EXPECT_EQ(uart.Read(UART_LSR) & UART_LSR_DR, 0);
}

TEST_F(UartTest, FifoHoldsSixteenBytesAndTurningItOffEmptiesIt) {
  Uart& uart = Make();
  uart.Write(UART_FCR, 0x47);
  Bytes twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<std::uint8_t>(i));
  Arrived(twenty);
  uart.Serve();
  EXPECT_EQ(line_.Waiting(), 4u);
  EXPECT_EQ(uart.Read(UART_RBR), 0);
  uart.Serve();
  // Reading byte 0 had already let byte 16 in from the line. Serve then finds the FIFO full with 1
  // to 16, so 17, 18 and 19 are left.
  EXPECT_EQ(line_.Waiting(), 3u);

  uart.Write(UART_FCR, 0x46);
  // The FIFO's 16 bytes are gone; the receive buffer takes the next one.
  EXPECT_EQ(uart.Read(UART_RBR), 17);
}

TEST_F(UartTest, TransmitterEmptyOnlyWhenTheLineHasTakenTheByte) {
  Uart& uart = Make();
  const std::uint8_t empty = UART_LSR_THRE | UART_LSR_TEMT;
  EXPECT_EQ(uart.Read(UART_LSR) & empty, empty);

  uart.Write(UART_THR, 'w');  // on the line at once, for one character time
  EXPECT_EQ(line_.Sent(), Bytes{'w'});
  EXPECT_EQ(uart.Read(UART_LSR) & empty, 0);
  uart.Write(UART_THR, 'x');
  uart.Write(UART_THR, 'y');  // holding register full: lost, as on the chip
  EXPECT_EQ(line_.Sent(), Bytes{'w'}) << "x waits for the line";

  Pass(line_.CharacterMicros());
  // The line is free again, but an LSR read does not send held bytes, so x still counts against
  // the empty bits until Serve moves it.
  EXPECT_EQ(uart.Read(UART_LSR) & empty, 0) << "the held byte has not gone yet";
  uart.Serve();
  EXPECT_EQ(line_.Sent(), (Bytes{'w', 'x'}));
  EXPECT_EQ(uart.Read(UART_LSR) & empty, 0) << "x is on the line";
  Pass(line_.CharacterMicros());
  EXPECT_EQ(uart.Read(UART_LSR) & empty, empty);
}

TEST_F(UartTest, ModemControlDrivesTheLineAndModemStatusReflectsIt) {
  line_.SetCts(false);
  Uart& uart = Make();
  uart.Write(UART_MCR, 0x0B);
  EXPECT_TRUE(line_.Dtr());
  EXPECT_TRUE(line_.Rts());
  EXPECT_EQ(uart.Read(UART_MCR), 0x0B);
  // CTS was off before Make, so it is part of the baseline and no change bit is set.
  EXPECT_EQ(uart.Read(UART_MSR), UART_MSR_DCD | UART_MSR_DSR);

  uart.Write(UART_MSR, 0x80);  // what the program writes there; no effect
  line_.SetCts(true);
  line_.SetCarrier(false);
  // One read reports both changes along with the new levels: CTS came on, carrier went off.
  EXPECT_EQ(uart.Read(UART_MSR), UART_MSR_CTS | UART_MSR_DSR | UART_MSR_DCTS | UART_MSR_DDCD);
  EXPECT_EQ(uart.Read(UART_MSR), UART_MSR_CTS | UART_MSR_DSR) << "a read clears the change bits";

  // OUT2 alone: leaving the DTR and RTS bits out of the value turns both lines off.
  uart.Write(UART_MCR, 0x08);
  EXPECT_FALSE(line_.Dtr());
  EXPECT_FALSE(line_.Rts());
}

}  // namespace
}  // namespace vorbex::platform::hw
