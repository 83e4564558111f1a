// The line between the engine under test and the fuzzer's far end, with a
// seeded damage model in each direction: bit flips, dropped bytes and bursts
// of noise inserted. Every byte that reaches the program is recorded with its
// arrival time and whether it is what the far end sent, so that a case's
// verdict can tell line damage from an engine fault.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sim/SimPlatform.h"
#include "tools/fuzz/FuzzRandom.h"

namespace vorbex::fuzz {

using Bytes = std::vector<std::uint8_t>;

struct DamageRates {
  std::uint32_t flipPerMillion = 0;   // per byte: one bit inverted
  std::uint32_t dropPerMillion = 0;   // per byte: the byte is lost
  std::uint32_t burstPerMillion = 0;  // per byte: noise follows it
  std::uint32_t burstMax = 0;         // longest noise burst
};

struct CarriedByte {
  std::uint8_t value;
  bool genuine;  // the byte as the sending side sent it
};

struct Arrival {
  std::uint8_t value;
  bool genuine;
  std::uint64_t micros;
};

// Noise: random bytes, often control values, in runs and pairs.
Bytes NoiseBytes(Random& random, std::size_t count);

class LineDamage {
 public:
  LineDamage(Random& random, DamageRates rates) : random_(random), rates_(rates) {}
  // Appends what the line makes of one byte sent.
  void Carry(std::uint8_t byte, bool genuine, std::vector<CarriedByte>& out);

 private:
  Random& random_;
  DamageRates rates_;
};

class FuzzLine {
 public:
  FuzzLine(sim::SimPlatform& sim, Random& random, std::uint32_t charactersPerSecond,
           DamageRates toProgram, DamageRates fromProgram);

  // Far end to program, starting now. Nothing goes across once the carrier
  // is gone.
  void Send(const Bytes& bytes, bool genuine = true);
  // Each byte the program sends, as the far end receives it.
  void OnProgramByte(std::function<void(std::uint8_t, bool genuine)> peer) {
    peer_ = std::move(peer);
  }
  void DropCarrier();
  bool CarrierUp() const { return carrierUp_; }

  std::uint64_t CharacterMicros() const { return characterMicros_; }
  std::uint64_t LastArrivalMicros() const { return lastArrival_; }
  std::uint64_t CarrierDropMicros() const { return dropMicros_; }
  const std::vector<Arrival>& Delivered() const { return delivered_; }
  sim::SimPlatform& Sim() { return sim_; }

 private:
  void FromProgram(std::uint8_t byte);

  sim::SimPlatform& sim_;
  sim::MemoryLine& line_;
  LineDamage toProgram_;
  LineDamage fromProgram_;
  std::uint64_t characterMicros_;
  bool carrierUp_ = true;
  std::uint64_t dropMicros_ = 0;
  std::uint64_t lastArrival_ = 0;
  std::vector<Arrival> delivered_;
  std::vector<CarriedByte> carried_;
  std::vector<CarriedByte> fromCarried_;
  Bytes batch_;
  std::function<void(std::uint8_t, bool)> peer_;
};

}  // namespace vorbex::fuzz
