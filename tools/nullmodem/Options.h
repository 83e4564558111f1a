// The nullmodem command line:
//   nullmodem [--baud N] [--latency-ms N] [--bit-error-rate R --seed S]
//             [--hangup-after-ms N | --hangup-after-bytes N] [--duration-s N]
//             [--link PATH_A PATH_B] [--stats FILE]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorbex::nullmodem {

struct Options {
  std::uint32_t baud = 115200;
  std::uint32_t latencyMs = 0;
  double bitErrorRate = 0.0;
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> hangupAfterMs;
  std::optional<std::uint64_t> hangupAfterBytes;  // bytes carried, both directions together
  std::optional<std::uint64_t> durationS;
  std::optional<std::string> linkA;
  std::optional<std::string> linkB;
  std::optional<std::string> statsFile;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

ParseResult ParseOptions(const std::vector<std::string>& arguments);

inline constexpr const char* kUsage =
    "usage: nullmodem [--baud N] [--latency-ms N] [--bit-error-rate R --seed S]\n"
    "                 [--hangup-after-ms N | --hangup-after-bytes N] [--duration-s N]\n"
    "                 [--link PATH_A PATH_B] [--stats FILE]\n";

}  // namespace vorbex::nullmodem
