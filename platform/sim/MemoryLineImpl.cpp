/*
 * Carries bytes between a test and the UART in virtual time. The backend forwards its calls to the
 * line, apart from receive interest, which it drops because arrivals end waits through scheduled
 * events whether wanted or not. Deliver stamps bytes with arrival times that Receive compares with
 * the clock, and Transmit schedules the peer callback for the moment its byte has gone out.
 */
#include "platform/sim/MemoryLineImpl.h"

#include <algorithm>

namespace vorbex::sim {

namespace {

// The UART's view of a memory line; the line itself belongs to the
// simulated platform and outlives the machine.
class MemoryLineBackend final : public platform::line::LineBackend {
 public:
  explicit MemoryLineBackend(MemoryLineImpl& line) : line_(line) {}
  std::size_t Receive(std::span<std::uint8_t> into) override { return line_.Receive(into); }
  void SetReceiveInterest(bool) override {}
  bool CanAccept() override { return line_.CanAccept(); }
  std::size_t Transmit(std::span<const std::uint8_t> bytes) override {
    return line_.Transmit(bytes);
  }
  platform::line::ModemInputs Inputs() override { return line_.Inputs(); }
  void SetOutputs(bool dtr, bool rts) override { line_.SetOutputs(dtr, rts); }
  platform::line::LineSettings Settings() override { return line_.Settings(); }
  void ExpectInput(std::size_t bytes) override { line_.NoteExpectation(bytes); }
  std::uint64_t NextChangeMicros() override { return line_.NextChangeMicros(); }
  void Note(platform::line::ProgramMoment moment) override { line_.Note(moment); }

 private:
  MemoryLineImpl& line_;
};

}  // namespace

std::unique_ptr<platform::line::LineBackend> MemoryLineImpl::MakeBackend() {
  return std::make_unique<MemoryLineBackend>(*this);
}

void MemoryLineImpl::Deliver(const std::vector<std::uint8_t>& bytes, std::uint64_t atMicros) {
  std::uint64_t at = std::max(atMicros, env_.NowMicros());
  for (std::uint8_t byte : bytes) {
    // Spacing runs on from the previous delivery: at 11520 characters a second a character takes
    // 87 microseconds, so two bytes due at 1000 arrive at 1000 and 1087. Times never fall, which
    // lets Receive and NextChangeMicros look at the front alone.
    if (anyArrival_) at = std::max(at, lastArrival_ + CharacterMicros());
    arriving_.emplace_back(at, byte);
    lastArrival_ = at;
    anyArrival_ = true;
    if (at > env_.NowMicros()) env_.Schedule(at, nullptr);  // the arrival ends a wait
  }
}

std::size_t MemoryLineImpl::Receive(std::span<std::uint8_t> into) {
  std::size_t count = 0;
  const std::uint64_t now = env_.NowMicros();
  while (count < into.size() && !arriving_.empty() && arriving_.front().first <= now) {
    into[count++] = arriving_.front().second;
    arriving_.pop_front();
  }
  return count;
}

std::size_t MemoryLineImpl::Transmit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || !CanAccept()) return 0;
  const std::uint8_t byte = bytes.front();
  sent_.push_back(byte);
  transmitFreeAt_ = env_.NowMicros() + CharacterMicros();
  // The event holds this line's address, so the line must outlive it; the peer is looked up when
  // it fires.
  env_.Schedule(transmitFreeAt_, [this, byte] {
    if (peer_) peer_(byte);
  });
  return 1;
}

// Zero means nothing lies ahead; bytes already due are not counted.
std::uint64_t MemoryLineImpl::NextChangeMicros() const {
  const std::uint64_t now = env_.NowMicros();
  std::uint64_t next = 0;
  if (transmitFreeAt_ > now) next = transmitFreeAt_;
  if (!arriving_.empty() && arriving_.front().first > now &&
      (next == 0 || arriving_.front().first < next)) {
    next = arriving_.front().first;
  }
  return next;
}

}  // namespace vorbex::sim
