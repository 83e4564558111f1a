// Platform-internal: the record that the process services keep
// (Process.cpp), declared here so that the simulated platform can give each
// test a fresh process (sim/PlatformResets.h). The program uses Process.h.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace vorbex::platform {

struct ProcessState {
  std::vector<std::string> arguments;
  ExitHandler current = nullptr;
  bool chainRunning = false;
  bool faultPending = false;
  int exitCode = 0;
  int faultNumber = 0;
  int signo = 0;  // the signal whose fault this is, 0 for other faults
  FaultAddress address;
  std::string operation;
  std::string file;
  int osError = 0;
  std::string endNotice;
  std::string outcomeLine;
};

ProcessState& TheProcessState();

// Set from the signal handler, so lock-free atomics only.
struct SignalState {
  std::atomic<int> pending{0};           // the first signal not yet raised as a fault
  std::atomic<bool> arrived{false};      // any signal, ignored or not
  std::atomic<bool> endBegun{false};     // from now on signals are ignored
  std::atomic<bool> onlyShorten{false};  // SignalsOnlyShortenPauses was called
  std::atomic<bool> cutShort{false};     // a signal came after it
};
SignalState& TheSignalState();

}  // namespace vorbex::platform
