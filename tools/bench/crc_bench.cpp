// What a block's CRC costs on this machine, with the program's own CRC code
// (protocol/WireFormat.cpp, compiled in): the receiver computes it between a
// block's last byte and its verdict, the sender before each frame.
//   crc-bench [ROUNDS]
// Prints the median and the 99th percentile of one 2048-byte block's CRC in
// nanoseconds, warm (the tables and the block in the cache, as in a loop)
// and cold (after 32 MiB of other memory has gone through the cache, as
// after a sleep on a busy machine).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/WireFormat.h"

namespace {

constexpr std::size_t kBlockBytes = 2048;
constexpr std::size_t kEvictBytes = 32u << 20;

std::uint64_t NowNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

struct Figures {
  std::uint64_t median = 0;
  std::uint64_t p99 = 0;
};

Figures Of(std::vector<std::uint64_t> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[(samples.size() * 99) / 100]};
}

// Where the results go, so that the compiler keeps every computation.
volatile unsigned sink = 0;

std::uint64_t TimeOneCrc(const std::vector<std::uint8_t>& block) {
  std::uint16_t length = kBlockBytes;
  const std::uint64_t start = NowNanos();
  sink = sink + vorbex::protocol::BlockCrc(block.data(), length);
  return NowNanos() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  if (rounds < 10) {
    std::fprintf(stderr, "usage: crc-bench [ROUNDS]   (at least 10)\n");
    return 2;
  }
  std::vector<std::uint8_t> block(kBlockBytes);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::vector<std::uint8_t> evict(kEvictBytes, 1);
  std::vector<std::uint64_t> warm;
  std::vector<std::uint64_t> cold;
  for (long round = 0; round < rounds; ++round) {
    warm.push_back(TimeOneCrc(block));
    for (std::size_t i = 0; i < evict.size(); i += 64) ++evict[i];
    cold.push_back(TimeOneCrc(block));
  }
  const Figures w = Of(warm);
  const Figures c = Of(cold);
  std::printf(
      "CRC of a %zu-byte block, ns: warm median %llu p99 %llu, cold median %llu p99 %llu"
      " (%ld rounds)\n",
      kBlockBytes, static_cast<unsigned long long>(w.median),
      static_cast<unsigned long long>(w.p99), static_cast<unsigned long long>(c.median),
      static_cast<unsigned long long>(c.p99), rounds);
  return 0;
}
