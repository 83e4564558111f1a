#include "platform/Environment.h"

#include <cstdio>
#include <cstdlib>

namespace vorbex::platform {

namespace {
Environment* g_environment = nullptr;
}

Environment& Env() {
  if (g_environment == nullptr) {
    // A platform call before the host or the simulated platform is
    // installed is a programming error; there is nothing sensible to do.
    std::fputs("vorbex: platform used before it was installed\n", stderr);
    std::abort();
  }
  return *g_environment;
}

void InstallEnvironment(Environment* environment) { g_environment = environment; }

}  // namespace vorbex::platform
