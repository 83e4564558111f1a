// A small seeded generator (xoshiro256**, seeded through splitmix64) for the
// engine fuzzer. The same seed gives the same numbers on every machine, so a
// failing case is reproduced from its seed alone.
#pragma once

#include <cstdint>
#include <vector>

namespace vorbex::fuzz {

inline std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The seed of case `index` of a run: each case stands alone, so that one
// case can be run again without the ones before it.
inline std::uint64_t CaseSeed(std::uint64_t runSeed, std::uint64_t index) {
  std::uint64_t state = runSeed ^ (index * 0xD1B54A32D192ED03ull);
  return SplitMix(state);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (std::uint64_t& word : state_) word = SplitMix(seed);
  }

  std::uint64_t Next() {
    const std::uint64_t result = Rotate(state_[1] * 5, 7) * 9;
    const std::uint64_t shifted = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= shifted;
    state_[3] = Rotate(state_[3], 45);
    return result;
  }

  // Uniform in [0, bound); 0 when bound is 0.
  std::uint32_t Below(std::uint32_t bound) {
    return bound == 0 ? 0 : static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
  }
  std::uint32_t Between(std::uint32_t low, std::uint32_t high) {
    return low + Below(high - low + 1);
  }
  // True with probability perMillion / 1e6.
  bool Chance(std::uint32_t perMillion) { return Below(1'000'000) < perMillion; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(static_cast<std::uint32_t>(from.size()))];
  }

 private:
  static std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

}  // namespace vorbex::fuzz
