// The line behind a port whose device cannot be opened: no carrier, no
// modem lines, nothing arrives, and what is written goes nowhere, as with
// a port that has no cable.
#pragma once

#include "platform/line/LineBackend.h"

namespace vorbex::platform::line {

class AbsentLine final : public LineBackend {
 public:
  std::size_t Receive(std::span<std::uint8_t>) override { return 0; }
  void SetReceiveInterest(bool) override {}
  bool CanAccept() override { return true; }
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  ModemInputs Inputs() override { return {}; }
  void SetOutputs(bool, bool) override {}
};

}  // namespace vorbex::platform::line
