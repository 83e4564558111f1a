// The in-memory line behind a simulated COM port. The test is its far end:
// it sets DCD and CTS, schedules bytes to arrive and sees every byte the
// program sends. Both directions are paced in virtual time at the line's
// characters per second: a byte sent occupies the transmitter for one
// character time and reaches the peer callback when it has gone out; bytes
// delivered arrive one character time apart.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/line/LineBackend.h"
#include "platform/sim/SimEnvironment.h"
#include "platform/sim/SimPlatform.h"

namespace vorbex::sim {

inline constexpr std::uint32_t kDefaultCharactersPerSecond = 11520;

class MemoryLineImpl final : public MemoryLine {
 public:
  explicit MemoryLineImpl(SimEnvironment& environment) : env_(environment) {}

  // The test's side.
  void SetCarrier(bool on) override { inputs_.dcd = on; }
  void SetCts(bool on) override { inputs_.cts = on; }
  bool Dtr() const override { return dtr_; }
  bool Rts() const override { return rts_; }
  void Deliver(const std::vector<std::uint8_t>& bytes, std::uint64_t atMicros = 0) override;
  const std::vector<std::uint8_t>& Sent() const override { return sent_; }
  void ClearSent() override { sent_.clear(); }
  void OnByteSent(std::function<void(std::uint8_t)> peer) override { peer_ = std::move(peer); }
  void SetCharactersPerSecond(std::uint32_t cps) override { cps_ = cps == 0 ? 1 : cps; }
  void SetFormat(platform::line::CharacterFormat format) override { format_ = format; }
  std::size_t Waiting() const override { return arriving_.size(); }
  const std::vector<std::size_t>& Expectations() const override { return expectations_; }
  void OnMoment(std::function<void(platform::line::ProgramMoment)> observer) override {
    momentObserver_ = std::move(observer);
  }
  void FreeTransmitter() override { transmitFreeAt_ = env_.NowMicros(); }

  // The UART's side.
  std::unique_ptr<platform::line::LineBackend> MakeBackend();
  std::size_t Receive(std::span<std::uint8_t> into);
  bool CanAccept() const { return env_.NowMicros() >= transmitFreeAt_; }
  std::size_t Transmit(std::span<const std::uint8_t> bytes);
  platform::line::ModemInputs Inputs() const { return inputs_; }
  void SetOutputs(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
  }
  std::uint64_t NextChangeMicros() const;
  platform::line::LineSettings Settings() const { return {cps_ * 10, format_}; }
  void Note(platform::line::ProgramMoment moment) {
    if (momentObserver_) momentObserver_(moment);
  }
  std::uint64_t CharacterMicros() const { return (1'000'000 + cps_ / 2) / cps_; }
  std::uint32_t CharactersPerSecond() const { return cps_; }
  std::uint64_t TransmitterFreeAt() const { return transmitFreeAt_; }
  void NoteExpectation(std::size_t bytes) { expectations_.push_back(bytes); }

 private:
  SimEnvironment& env_;
  platform::line::ModemInputs inputs_{true, true, true, false};
  bool dtr_ = false;
  bool rts_ = false;
  std::uint32_t cps_ = kDefaultCharactersPerSecond;
  platform::line::CharacterFormat format_;
  std::deque<std::pair<std::uint64_t, std::uint8_t>> arriving_;  // arrival time, byte
  std::uint64_t lastArrival_ = 0;
  bool anyArrival_ = false;
  std::uint64_t transmitFreeAt_ = 0;
  std::vector<std::uint8_t> sent_;
  std::vector<std::size_t> expectations_;
  std::function<void(std::uint8_t)> peer_;
  std::function<void(platform::line::ProgramMoment)> momentObserver_;
};

}  // namespace vorbex::sim
