// A serial line that is a raw byte stream to a TCP serial server
// ("HOST:PORT"). The connection is made without blocking; DCD, CTS and DSR
// are on while it is up. There is no line speed: the transmitter takes a
// byte whenever the socket does. An orderly or failed close by the far side
// is a lost carrier, for good.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

 private:
  enum class Link { Connecting, Up, Down };
  explicit TcpLine(int fd) : fd_(fd) {}
  Link Check();
  void GoDown();
  void Watch();

  int fd_;
  Link link_ = Link::Connecting;
  bool wanted_ = false;
  short watched_ = 0;
};

}  // namespace vorbex::platform::line
