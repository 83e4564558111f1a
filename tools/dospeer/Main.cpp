// dos-peer: the far side of a transfer as the original DOS program plays
// it, over a terminal device, for the process tests and the soak.
// Exit codes: 0 after --help or a run whose file got across, 1 a run whose
// file did not, 2 a wrong command line.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dospeer/Options.h"
#include "tools/dospeer/PeerRun.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const vorbex::dospeer::ParseResult parsed = vorbex::dospeer::ParseOptions(arguments);
  if (parsed.showHelp) {
    std::printf("%s%s", vorbex::dospeer::kUsage, vorbex::dospeer::kOptionHelp);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "dos-peer: %s\n%s", parsed.error.c_str(), vorbex::dospeer::kUsage);
    return 2;
  }
  return vorbex::dospeer::RunPeer(*parsed.options);
}
