// The far side's serial line: a terminal device (here a pseudo-terminal
// end of the nullmodem cable) driven the way an old PC's interrupt-driven
// driver drives its UART.
//
// Receiving: bytes go from the device into a receive ring (ReceiveRing.h)
// whenever the line layer runs, which stands for the receive interrupt:
// every call below first takes what the device holds, and every pause
// keeps doing so while it lasts. A pause is never cut short by a byte.
// Timed reads count 1 ms pauses, and a time-out gives 0, as a received
// byte 0 does.
//
// Sending: one byte at a time, each no sooner than one character time after
// the previous one (TransmitPacer.h), so that whatever the other side sends
// meanwhile lands between two bytes, as it would on a UART.
//
// Carrier: a pseudo-terminal has no modem lines; the carrier is present
// until the device hangs up (the cable cut, or the far end gone), which a
// read shows as end of file or EIO. Without a carrier, the sends that test
// it send nothing, and a timed read with an empty ring returns after one
// pause; bytes already in the ring are still delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/dospeer/ReceiveRing.h"
#include "tools/dospeer/TransmitPacer.h"

namespace vorbex::dospeer {

class SerialLine {
 public:
  // Opens `device` read-write, not as the controlling terminal, sets it raw
  // (its speed stays as it is) and paces the transmitter at `baud`, or at
  // the device's own speed when none is given. Null with `error` set when
  // the device cannot be opened or has no speed to pace at.
  static std::unique_ptr<SerialLine> Open(const std::string& device,
                                          std::optional<std::uint32_t> baud, std::string& error);
  ~SerialLine();  // closes the device; nothing written is discarded
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  std::uint32_t Baud() const { return baud_; }

  bool CarrierPresent();
  // A byte waits in the ring.
  bool RxPending();
  // The oldest byte of the ring; only while RxPending() is true.
  std::uint8_t TakeByte();
  // Drops everything that has arrived until now.
  void FlushReceive();
  // One byte within `timeoutMs` pauses of 1 ms, or 0 (time-out, no carrier).
  std::uint8_t ReadByteTimed(std::uint16_t timeoutMs);
  std::uint16_t ReadWordTimed(std::uint16_t timeoutMs);

  // `count` copies of `byte`, only while the carrier is present.
  void SendRepeated(std::uint8_t byte, std::uint16_t count);
  void SendByte(std::uint8_t byte);
  // One byte without a carrier test.
  void PutByte(std::uint8_t byte);

  // A pause of `ms` milliseconds; the ring keeps filling meanwhile.
  void DelayMs(std::uint32_t ms);
  // One pass of a busy loop that polls for a byte: returns as soon as one
  // is in the ring, the line hangs up, or at most 1 ms has passed.
  void AwaitByte();

 private:
  SerialLine(int fd, std::uint32_t baud);
  // Moves what the device holds into the ring, waiting up to `waitNanos`
  // for something to arrive first.
  void Receive(std::uint64_t waitNanos);
  void WaitUntil(std::uint64_t deadlineNanos);
  void Write(std::uint8_t byte);

  int fd_;
  std::uint32_t baud_;
  ReceiveRing ring_;
  TransmitPacer pacer_;
  bool hungUp_ = false;
};

}  // namespace vorbex::dospeer
