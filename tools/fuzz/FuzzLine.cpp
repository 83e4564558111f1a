/*
 * Carries bytes both ways between the program's simulated line and the far end, passing each
 * through the damage model of its direction. Bytes for the program are given arrival times,
 * recorded and delivered as one batch; bytes from it go straight to the peer callback. Both
 * directions draw from the same Random, so the order of the draws is part of what a seed
 * reproduces.
 */
#include "tools/fuzz/FuzzLine.h"

#include <algorithm>

#include "protocol/WireFormat.h"

namespace vorbex::fuzz {

namespace {
const std::vector<std::uint8_t> kControls{protocol::EOT, protocol::CAN, protocol::SYN,
                                          protocol::ENQ, protocol::SUB, protocol::NAK};
}  // namespace

Bytes NoiseBytes(Random& random, std::size_t count) {
  Bytes noise;
  noise.reserve(count);
  while (noise.size() < count) {
    const std::uint8_t byte = random.Chance(600'000) ? random.Pick(kControls) : random.Byte();
    const std::size_t run = random.Chance(300'000) ? random.Between(2, 4) : 1;
    for (std::size_t i = 0; i < run && noise.size() < count; ++i) noise.push_back(byte);
  }
  return noise;
}

void LineDamage::Carry(std::uint8_t byte, bool genuine, std::vector<CarriedByte>& out) {
  // A lost byte returns here, so no noise burst can follow it.
  if (random_.Chance(rates_.dropPerMillion)) return;
  if (random_.Chance(rates_.flipPerMillion)) {
    // Inverting one bit always changes the value, so the byte is never genuine.
    out.push_back({static_cast<std::uint8_t>(byte ^ (1u << random_.Below(8))), false});
  } else {
    out.push_back({byte, genuine});
  }
  if (random_.Chance(rates_.burstPerMillion)) {
    for (std::uint8_t noise : NoiseBytes(random_, random_.Between(1, rates_.burstMax))) {
      out.push_back({noise, false});
    }
  }
}

FuzzLine::FuzzLine(sim::SimPlatform& sim, Random& random, std::uint32_t charactersPerSecond,
                   DamageRates toProgram, DamageRates fromProgram)
    : sim_(sim),
      line_(sim.Line(1)),
      toProgram_(random, toProgram),
      fromProgram_(random, fromProgram),
      characterMicros_((1'000'000 + charactersPerSecond / 2) / charactersPerSecond) {
  line_.SetCharactersPerSecond(charactersPerSecond);
  line_.OnByteSent([this](std::uint8_t byte) { FromProgram(byte); });
}

void FuzzLine::Send(const Bytes& bytes, bool genuine) {
  if (!carrierUp_ || bytes.empty()) return;
  carried_.clear();
  for (std::uint8_t byte : bytes) toProgram_.Carry(byte, genuine, carried_);
  batch_.clear();
  // The same pacing as the memory line's: one character time apart, from now.
  std::uint64_t at = sim_.NowMicros();
  for (const CarriedByte& byte : carried_) {
    // With 87 us per character, three bytes sent at 1000 arrive at 1000, 1087 and 1174; a send at
    // 1100 then starts at 1261, behind them.
    if (!delivered_.empty()) at = std::max(at, lastArrival_ + characterMicros_);
    delivered_.push_back({byte.value, byte.genuine, at});
    lastArrival_ = at;
    batch_.push_back(byte.value);
  }
  line_.Deliver(batch_);
}

void FuzzLine::DropCarrier() {
  if (!carrierUp_) return;
  carrierUp_ = false;
  dropMicros_ = sim_.NowMicros();
  line_.SetCarrier(false);
}

void FuzzLine::FromProgram(std::uint8_t byte) {
  if (!carrierUp_ || !peer_) return;
  fromCarried_.clear();
  fromProgram_.Carry(byte, true, fromCarried_);
  // The peer may call Send from in here, which clears carried_; this loop therefore runs over a
  // buffer of its own.
  for (const CarriedByte& carried : fromCarried_) peer_(carried.value, carried.genuine);
}

}  // namespace vorbex::fuzz
