// A serial line that is a raw byte stream to a TCP serial server
// ("HOST:PORT"). Connecting tries every address of the name (TcpConnect);
// DCD, CTS and DSR are on while the connection is up. An orderly or failed
// close by the far side is a lost carrier, for good, and the line's notice
// says why (SocketStream). A stream that opens with a Telnet option request
// is a Telnet server: the notice says to use rfc2217: (the bytes still go
// to the program as they are).
//
// A raw stream cannot tell the speed of the server's port: the port
// setting `baud=N` names it, and without it the line counts as 115200 bit/s
// (a PC UART's fastest classic rate, divisor 1). That speed is what the
// UART reports in its divisor latch and what output is paced at, by a
// TransmitSchedule: the transmitter takes a FIFO's worth (16) and more only
// at the wake level, as on a pseudo-terminal, so the server never holds
// more than a FIFO's worth of a block and a NAK or CAN from the receiver
// still reaches the sender between data bytes. Written bytes are held in
// an OutputBatch and sent as one segment when it holds kSegmentBytes (so a
// block's data step goes out in segments of 16 bytes, one each character
// times of the FIFO), when the first of them was handed over
// OutputBatch::kHoldPastHandOverNanos ago, and before every wait, every
// blocking host call and the close. Closing shuts the sending side first
// and lets the server take what was sent.
//
// Input is read in chunks into the host buffer of HostInput. Whether the
// socket takes more is asked with poll() only after a send fell short (and
// then at most every kRetryMicros, or after a wait); while it is full a wait
// also ends when it drains.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line/LineBackend.h"
#include "platform/line/LineNotice.h"
#include "platform/line/OutputBatch.h"
#include "platform/line/SocketStream.h"
#include "platform/line/TransmitSchedule.h"

namespace vorbex::platform::line {

class TcpLine final : public LineBackend {
 public:
  static constexpr std::size_t kSegmentBytes = TransmitSchedule::kFifo;
  static constexpr std::uint32_t kDefaultBitsPerSecond = 115200;

  // Null when no address of the name connects; `failure` then says why.
  // `bitsPerSecond` is the server port's speed; 0 for the default.
  static std::unique_ptr<TcpLine> Connect(const std::string& hostAndPort,
                                          std::uint32_t bitsPerSecond, std::string& failure,
                                          LineNotice notice = {});
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  ModemInputs Inputs() override;
  void SetOutputs(bool, bool) override {}
  LineSettings Settings() override { return LineSettings{bitsPerSecond_, CharacterFormat{}}; }
  std::uint64_t NextChangeMicros() override;
  void Note(ProgramMoment moment) override;

  // Written bytes not yet handed to the socket.
  std::size_t HeldBytes() const { return batch_.Count(); }

 private:
  TcpLine(SocketHandle socket, std::uint32_t bitsPerSecond, std::string hostAndPort);
  void GoDown(const std::string& reason);
  void SendHeld();
  // Keeps the stream's first bytes as they are read; a Telnet server's are
  // told once.
  void NoteReceived(std::span<const std::uint8_t> bytes);

  SocketStream stream_;
  std::string hostAndPort_;
  bool openingJudged_ = false;
  std::uint32_t bitsPerSecond_;
  TransmitSchedule schedule_;
  std::array<std::uint8_t, kSegmentBytes> held_{};
  OutputBatch batch_{kSegmentBytes};  // the first batch_.Count() bytes of held_
};

}  // namespace vorbex::platform::line
