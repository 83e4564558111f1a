// nullmodem: a virtual null-modem cable between two pseudo-terminals.
// Exit codes: 0 after --help, --version or a cable that stopped normally,
// 2 for a wrong command line, and what RunCable returns otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/nullmodem/Cable.h"
#include "tools/nullmodem/Options.h"

#ifndef NULLMODEM_VERSION
#define NULLMODEM_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using vorbex::nullmodem::Request;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const vorbex::nullmodem::ParseResult parsed = vorbex::nullmodem::ParseOptions(arguments);
  if (parsed.request == Request::kShowHelp) {
    std::printf("%s%s", vorbex::nullmodem::kUsage, vorbex::nullmodem::kOptionHelp);
    return 0;
  }
  if (parsed.request == Request::kShowVersion) {
    std::printf("nullmodem %s\n", NULLMODEM_VERSION);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "nullmodem: %s\n%s", parsed.error.c_str(), vorbex::nullmodem::kUsage);
    return 2;
  }
  std::string error;
  const int code = vorbex::nullmodem::RunCable(*parsed.options, error);
  if (!error.empty()) std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
  return code;
}
