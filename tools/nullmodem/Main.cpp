// nullmodem: a virtual null-modem cable between two pseudo-terminals.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/nullmodem/Cable.h"
#include "tools/nullmodem/Options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const vorbex::nullmodem::ParseResult parsed = vorbex::nullmodem::ParseOptions(arguments);
  if (!parsed.options) {
    std::fprintf(stderr, "nullmodem: %s\n%s", parsed.error.c_str(), vorbex::nullmodem::kUsage);
    return 2;
  }
  std::string error;
  const int code = vorbex::nullmodem::RunCable(*parsed.options, error);
  if (!error.empty()) std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
  return code;
}
