// A line backend for device tests: the test fills what arrives, decides
// whether the transmitter takes bytes, and sets the modem inputs.
#pragma once

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/line/LineBackend.h"

namespace vorbex::platform::hw::testing {

// Kept apart from the line, so a test can still change and inspect it when something else owns the
// line.
struct FakeLineState {
  std::deque<std::uint8_t> arriving;
  std::vector<std::uint8_t> transmitted;
  bool accepting = true;
  line::ModemInputs inputs{true, true, false, false};
  bool dtr = false;
  bool rts = false;
  line::LineSettings settings;
};

class FakeLine final : public line::LineBackend {
 public:
  explicit FakeLine(FakeLineState& state) : state_(state) {}
  std::size_t Receive(std::span<std::uint8_t> into) override {
    // Takes no more than fits: with 6 bytes waiting and room for 4, 4 are moved in order and 2
    // stay.
    const std::size_t count = std::min(into.size(), state_.arriving.size());
    for (std::size_t i = 0; i < count; ++i) {
      into[i] = state_.arriving.front();
      state_.arriving.pop_front();
    }
    return count;
  }
  void SetReceiveInterest(bool) override {}
  bool CanAccept() override { return state_.accepting; }
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override {
    if (!state_.accepting || bytes.empty()) return 0;
    // Takes one byte a call: of three offered, the first is recorded and 1 returned, so the caller
    // must offer the other two again.
    state_.transmitted.push_back(bytes[0]);
    return 1;
  }
  line::ModemInputs Inputs() override { return state_.inputs; }
  void SetOutputs(bool dtr, bool rts) override {
    state_.dtr = dtr;
    state_.rts = rts;
  }
  line::LineSettings Settings() override { return state_.settings; }

 private:
  // Not owned: the state must outlive the line.
  FakeLineState& state_;
};

}  // namespace vorbex::platform::hw::testing
