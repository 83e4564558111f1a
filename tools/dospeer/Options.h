// The dos-peer command line:
//   dos-peer send DEVICE FILE [--baud N] [--draw-ms N] [--stall-after N --stall-ms M]
//                             [--end-noise byte-before|two-bits|cancel-after] [--log FILE]
//                             [--linger-ms N]
//   dos-peer receive DEVICE FILE [--baud N] [--draw-ms N] [--cancel-after-blocks K]
//                                [--account-ms N] [--log FILE] [--linger-ms N]
//   dos-peer --echo DEVICE [--baud N] [--log FILE]
//   dos-peer --help
// ParseOptions checks every option and its value, and that each option
// belongs to the role it is given with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorbex::dospeer {

enum class Role { kSend, kReceive, kEcho };

// What the sender does to its end run (the five EOT pairs).
enum class EndNoise {
  kNone,
  kByteBefore,   // one noise byte just before the run
  kTwoBits,      // the run's first byte damaged in two bits (0x04 sent as 0x07)
  kCancelAfter,  // a cancel run of 10 CAN right after the run
};

struct Options {
  Role role = Role::kSend;
  std::string device;
  std::string file;  // not for kEcho
  std::optional<std::uint32_t> baud;
  std::uint32_t drawMs = 0;
  std::optional<std::uint32_t> stallAfterBytes;
  std::uint32_t stallMs = 0;
  EndNoise endNoise = EndNoise::kNone;
  std::optional<std::uint32_t> cancelAfterBlocks;
  std::uint32_t accountMs = 0;
  std::optional<std::string> logFile;
  std::uint32_t lingerMs = 1000;
};

struct ParseResult {
  std::optional<Options> options;  // set when the command line is good
  std::string error;               // set when it is not
  bool showHelp = false;
};

ParseResult ParseOptions(const std::vector<std::string>& arguments);

inline constexpr const char* kUsage =
    "usage: dos-peer send DEVICE FILE [--baud N] [--draw-ms N] [--stall-after N --stall-ms M]\n"
    "                [--end-noise byte-before|two-bits|cancel-after] [--log FILE] [--linger-ms N]\n"
    "       dos-peer receive DEVICE FILE [--baud N] [--draw-ms N] [--cancel-after-blocks K]\n"
    "                [--account-ms N] [--log FILE] [--linger-ms N]\n"
    "       dos-peer --echo DEVICE [--baud N] [--log FILE]\n"
    "       dos-peer --help\n";

inline constexpr const char* kOptionHelp =
    "\n"
    "The far side of a transfer as the old DOS program plays it, for tests.\n"
    "\n"
    "  --baud N                  pace the transmitter at N bit/s (default: the device's speed)\n"
    "  --draw-ms N               after the handshake, draw the window for N ms before the\n"
    "                            receive ring is emptied (default 0)\n"
    "  --stall-after N           sender: in the first block's data, stop after N data bytes\n"
    "  --stall-ms M              ... for M ms, as a PC held by clear-to-send\n"
    "  --end-noise MODE          sender: byte-before (a noise byte before the end run),\n"
    "                            two-bits (0x04 sent as 0x07 once), cancel-after (10 CAN\n"
    "                            after the end run)\n"
    "  --cancel-after-blocks K   receiver: press Ctrl-X in the header hunt after K good blocks\n"
    "  --account-ms N            receiver: pause N ms between the two SYN pairs of each good\n"
    "                            block, as a slow PC doing its accounting (default 0)\n"
    "  --echo                    no protocol: write back every byte read, until hang-up\n"
    "  --log FILE                one line per event, milliseconds first; after the run, the\n"
    "                            bytes that still arrive, one line each\n"
    "  --linger-ms N             with --log: after the run, log arriving bytes until the line\n"
    "                            has been quiet for N ms (default 1000)\n"
    "\n"
    "Exit codes: 0 the file got across, 1 it did not, 2 a wrong command line.\n";

}  // namespace vorbex::dospeer
