// A serial line that is a raw byte stream to a TCP serial server
// ("HOST:PORT"). The connection is made without blocking; DCD, CTS and DSR
// are on while it is up. There is no line speed: the transmitter takes a
// byte whenever the socket does. An orderly or failed close by the far side
// is a lost carrier, for good.
//
// Input is read in chunks into the host buffer of HostInput. Whether the
// socket takes more is asked with poll() only after a send fell short (and
// then at most every kRetryMicros, or after a wait); while it is full a wait
// also ends when it drains. The same spacing holds for the poll() that
// sees a connection come up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/line/HostInput.h"
#include "platform/line/LineBackend.h"

namespace vorbex::platform::line {

class TcpLine final : public LineBackend {
 public:
  // Null when the address cannot be resolved or no socket can be made.
  static std::unique_ptr<TcpLine> Connect(const std::string& hostAndPort);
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

 private:
  enum class Link { Connecting, Up, Down };
  explicit TcpLine(int fd) : fd_(fd) {}
  Link Check();
  void GoDown();
  void Watch();
  // poll() for `events`, spaced out as HostInput spaces out reads.
  bool Ready(short events);

  int fd_;
  Link link_ = Link::Connecting;
  bool wanted_ = false;
  bool sendBlocked_ = false;
  short watched_ = 0;
  // The environment's clock at the machine's last service or wait.
  std::uint64_t now_ = 0;
  bool lookNow_ = true;
  std::uint64_t lookedAt_ = 0;
  HostInput input_;
};

}  // namespace vorbex::platform::line
