// A serial server's port through the Telnet COM Port Control option
// (RFC 2217, "HOST:PORT"); the Telnet side is Rfc2217Codec.
//
// Connecting tries every address of the name, then waits (bounded) until
// the server has agreed to the option and reported the port's speed and,
// unless `clocal`, its modem state. DCD, CTS and DSR are what the server's
// NOTIFY-MODEMSTATE last said; with `clocal` they are on while the
// connection is up. DTR and RTS go out as SET-CONTROL whenever the
// program's modem control register changes them. The server closing the
// connection is a lost carrier, for good, and so is a server whose bytes
// go past a bound (a subnegotiation that never ends, data while the option
// is negotiated, requests whose answers it does not take); the line's
// notice says why, and says when the server reports the carrier lost.
//
// VORBEX never sets the remote port's speed or format: it asks for the
// speed, and paces by it. The port setting baud=N wins over what the
// server reports (some report 0, or a speed that is not the port's); a
// server that reports no speed gives kNoSpeedBitsPerSecond, the raw tcp:
// line's default, and the notice says so.
//
// Output follows a TransmitSchedule at the server's speed: written bytes
// are held in an OutputBatch (a FIFO's worth at most) and sent as one
// segment when the batch is full, when the first of them was handed over
// OutputBatch::kHoldPastHandOverNanos ago, and before every wait and the
// close. Closing shuts the sending side first and lets the server take
// what was sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/line/LineBackend.h"
#include "platform/line/LineNotice.h"
#include "platform/line/OutputBatch.h"
#include "platform/line/Rfc2217Codec.h"
#include "platform/line/SocketStream.h"
#include "platform/line/TransmitSchedule.h"

namespace vorbex::platform::line {

class Rfc2217Line final : public LineBackend {
 public:
  static constexpr int kNegotiationWaitMs = 2000;
  static constexpr std::uint32_t kNoSpeedBitsPerSecond = 115200;
  // Received data held before the program takes it (only while the option
  // is negotiated is more than a read's worth held); more is dropped.
  static constexpr std::size_t kHeldDataLimit = 4 * HostInput::kCapacity;
  // Output the socket would not take that makes the transmitter look full,
  // and the most that the answers to a server's requests may add to it.
  static constexpr std::size_t kOutgoingLimit = 4096;
  static constexpr std::size_t kOutgoingHardLimit = 64 * 1024;

  // Null when no address connects or the server does not take the option;
  // `failure` then says why. `bitsPerSecond`: the port's speed as the port
  // setting names it; 0 for what the server reports.
  static std::unique_ptr<Rfc2217Line> Connect(const std::string& hostAndPort, bool clocal,
                                              std::uint32_t bitsPerSecond, std::string& failure,
                                              LineNotice notice = {});
  ~Rfc2217Line() override;
  Rfc2217Line(const Rfc2217Line&) = delete;
  Rfc2217Line& operator=(const Rfc2217Line&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  ModemInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts) override;
  LineSettings Settings() override;
  std::uint64_t NextChangeMicros() override;
  void Note(ProgramMoment moment) override;

 private:
  Rfc2217Line(SocketHandle socket, bool clocal, std::uint32_t bitsPerSecond);
  bool Negotiate(bool needModemState);
  // The speed to pace at once the option is agreed.
  void SettleSpeed();
  // Takes apart what a read brought, within the bounds.
  void TakeWire(std::span<const std::uint8_t> wire);
  // Reads what the socket has and takes it apart; false when the far side is gone.
  bool ReadSocket();
  // Takes apart what the last read put in the stream's input.
  void TakeInput();
  void Flush();
  void GoDown(const std::string& reason);
  // A send failed with `error`: what the server sent before the connection
  // went is taken first (its answers stay unsent), then the session ends.
  void GoDownAfterSend(int error);

  SocketStream stream_;
  bool clocal_;
  std::uint32_t namedSpeed_;  // from the port setting; 0 when not named
  std::uint32_t speed_ = kNoSpeedBitsPerSecond;

  Rfc2217Codec codec_;
  std::vector<std::uint8_t> data_;  // received data bytes not yet taken
  std::size_t dataStart_ = 0;

  TransmitSchedule schedule_;
  std::vector<std::uint8_t> outgoing_;  // on the wire's terms, not yet sent
  bool sendFailed_ = false;
  // The data bytes written into outgoing_ since it was last sent from.
  OutputBatch batch_{TransmitSchedule::kFifo};
  std::optional<bool> dtrSent_;
  std::optional<bool> rtsSent_;
};

}  // namespace vorbex::platform::line
