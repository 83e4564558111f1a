// The nullmodem command line:
//   nullmodem [--baud N] [--latency-ms N] [--bit-error-rate R --seed S]
//             [--hangup-after-ms N | --hangup-after-bytes N]
//             [--stall-after-bytes N] [--stall-every-bytes N] [--stall-ms N] [--duration-s N]
//             [--delivery fifo|byte|trigger8|usb1ms] [--link PATH_A PATH_B [--replace-links]]
//             [--stats FILE]
//   nullmodem --help | --version
// ParseOptions checks every option and its value; --help or --version
// anywhere asks for that text instead of a cable. A stall needs both its
// length and a byte count (either or both of the two).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/nullmodem/Delivery.h"

namespace vorbex::nullmodem {

struct Options {
  std::uint32_t baud = 115200;
  std::uint32_t latencyMs = 0;
  double bitErrorRate = 0.0;
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> hangupAfterMs;
  std::optional<std::uint64_t> hangupAfterBytes;  // bytes carried, both directions together
  std::optional<std::uint64_t> stallAfterBytes;   // counted the same way
  std::optional<std::uint64_t> stallEveryBytes;
  std::uint32_t stallMs = 0;
  std::optional<std::uint64_t> durationS;
  DeliveryModel delivery = DeliveryModel::kFifo;
  std::optional<std::string> linkA;
  std::optional<std::string> linkB;
  bool replaceLinks = false;  // --link may take the place of links that exist
  std::optional<std::string> statsFile;
};

enum class Request { kRunCable, kShowHelp, kShowVersion };

struct ParseResult {
  std::optional<Options> options;  // set when request is kRunCable and the options are good
  std::string error;               // set when the options are wrong
  Request request = Request::kRunCable;
};

ParseResult ParseOptions(const std::vector<std::string>& arguments);

inline constexpr const char* kUsage =
    "usage: nullmodem [--baud N] [--latency-ms N] [--bit-error-rate R --seed S]\n"
    "                 [--hangup-after-ms N | --hangup-after-bytes N]\n"
    "                 [--stall-after-bytes N] [--stall-every-bytes N] [--stall-ms N]\n"
    "                 [--duration-s N]\n"
    "                 [--delivery fifo|byte|trigger8|usb1ms]\n"
    "                 [--link PATH_A PATH_B [--replace-links]] [--stats FILE]\n"
    "       nullmodem --help | --version\n";

// What --help prints after the usage lines: one line or two for each option.
inline constexpr const char* kOptionHelp =
    "\n"
    "Joins two pseudo-terminals like a null-modem cable and prints their paths.\n"
    "\n"
    "  --baud N                 pace each direction at N/10 bytes a second (1 to\n"
    "                           4000000, default 115200); both ends are set to this\n"
    "                           speed\n"
    "  --latency-ms N           delay every byte by N ms one way (up to 60000,\n"
    "                           default 0)\n"
    "  --bit-error-rate R       flip each bit with probability R (0 to 1); needs\n"
    "                           --seed\n"
    "  --seed S                 seed of the bit errors\n"
    "  --hangup-after-ms N      drop the carrier (hang up both ends) after N ms\n"
    "  --hangup-after-bytes N   drop the carrier after N bytes carried, both ways\n"
    "                           together\n"
    "  --stall-after-bytes N    after N bytes carried, both ways together, stop the\n"
    "                           line both ways for --stall-ms, then go on with\n"
    "                           nothing lost\n"
    "  --stall-every-bytes N    stall again after every further N bytes (alone: the\n"
    "                           first stall too)\n"
    "  --stall-ms N             how long a stall lasts (1 to 60000 ms)\n"
    "  --duration-s N           stop after N seconds\n"
    "  --delivery MODEL         how bytes are handed to the far program: fifo (up to\n"
    "                           16 at a time, the default), byte (each as it\n"
    "                           arrives), trigger8 (8 at a time, or 4 character times\n"
    "                           after the last), usb1ms (what arrived, at every 1 ms\n"
    "                           boundary)\n"
    "  --link PATH_A PATH_B     make symbolic links to the two ends at these paths,\n"
    "                           which must not exist\n"
    "  --replace-links          let --link replace symbolic links found at its paths\n"
    "  --stats FILE             write bytes and times per direction as JSON on\n"
    "                           stopping, with the time and size of every read\n"
    "                           and write the cable made\n"
    "  --help                   show this text\n"
    "  --version                show the version\n";

}  // namespace vorbex::nullmodem
