// A serial line that is a raw byte stream to a TCP serial server
// ("HOST:PORT"). Connecting tries every address of the name (TcpConnect);
// DCD, CTS and DSR are on while the connection is up. An orderly or failed
// close by the far side is a lost carrier, for good.
//
// There is no line speed here: the server paces its port. Written bytes
// are gathered into segments of up to kSegmentBytes, sent when full, when
// the first of them has waited kHoldLimitMicros, and before every wait,
// every blocking host call and the close, so that a block's data step goes
// out in full segments rather than one segment a byte. Closing shuts the
// sending side first and lets the server take what was sent.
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

#include "platform/line/HostInput.h"
#include "platform/line/LineBackend.h"

namespace vorbex::platform::line {

class TcpLine final : public LineBackend {
 public:
  static constexpr std::size_t kSegmentBytes = 256;
  static constexpr std::uint64_t kHoldLimitMicros = 50;

  // Null when no address of the name connects; `failure` then says why.
  static std::unique_ptr<TcpLine> Connect(const std::string& hostAndPort, std::string& failure);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  std::size_t Receive(std::span<std::uint8_t> into) override;
  void SetReceiveInterest(bool wanted) override;
  bool CanAccept() override;
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override;
  ModemInputs Inputs() override;
  void SetOutputs(bool, bool) override {}
  void Note(MachineMoment moment) override;

  // Written bytes not yet handed to the socket.
  std::size_t HeldBytes() const { return heldCount_; }

 private:
  explicit TcpLine(int fd);
  void GoDown();
  void Watch();
  // poll() for `events`, spaced out as HostInput spaces out reads.
  bool Ready(short events);
  void SendHeld();

  int fd_;
  bool up_ = true;
  bool wanted_ = false;
  bool sendBlocked_ = false;
  short watched_ = 0;
  // The environment's clock at the machine's last service or wait.
  std::uint64_t now_ = 0;
  bool lookNow_ = true;
  std::uint64_t lookedAt_ = 0;
  HostInput input_;
  std::array<std::uint8_t, kSegmentBytes> held_{};
  std::size_t heldCount_ = 0;
  std::uint64_t heldSince_ = 0;
};

}  // namespace vorbex::platform::line
