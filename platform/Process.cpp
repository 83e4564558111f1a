// The exit-handler chain, run-time faults and terminating signals.
//
// Fault address: the segment and offset are the high and low halves of a
// 32-bit FNV-1a hash of the failing operation's name, so that the same
// fault site always reports the same address and different sites differ.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/ProcessState.h"

namespace vorbex::platform {

namespace {

FaultReport g_reportStyle = FaultReport::Brief;

SignalState g_signals;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "set from a signal handler");

void BeginEnd() { g_signals.endBegun.store(true, std::memory_order_relaxed); }

FaultAddress AddressOf(std::string_view operation) {
  std::uint32_t hash = 2166136261u;
  for (char c : operation) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return {static_cast<std::uint16_t>(hash >> 16), static_cast<std::uint16_t>(hash & 0xFFFF)};
}

// Runs the chain: each handler is taken out before it is called, so that
// one that puts back its predecessor hands over to it.
void RunChain() {
  ProcessState& state = TheProcessState();
  while (state.current != nullptr) {
    ExitHandler handler = state.current;
    state.current = nullptr;
    handler();
  }
}

// Marks the chain as running for as long as the ending takes; when the
// simulated platform unwinds with ProcessEnded the mark goes away again.
class ChainGuard {
 public:
  ChainGuard() { TheProcessState().chainRunning = true; }
  ~ChainGuard() { TheProcessState().chainRunning = false; }
  ChainGuard(const ChainGuard&) = delete;
  ChainGuard& operator=(const ChainGuard&) = delete;
};

const char* SignalName(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal";
  }
}

std::string HexWord(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return text;
}

[[noreturn]] void Terminate(int code) {
  Env().Terminate(code);
  std::abort();  // Terminate never returns; this only tells the compiler so.
}

}  // namespace

ProcessState& TheProcessState() {
  static ProcessState state;
  return state;
}

SignalState& TheSignalState() { return g_signals; }

const std::vector<std::string>& Arguments() { return TheProcessState().arguments; }
void SetArguments(std::vector<std::string> arguments) {
  TheProcessState().arguments = std::move(arguments);
}

ExitHandler CurrentExitHandler() { return TheProcessState().current; }
void SetExitHandler(ExitHandler handler) { TheProcessState().current = handler; }

bool FaultPending() { return TheProcessState().faultPending; }
int ExitCode() { return TheProcessState().exitCode; }
FaultAddress PendingFaultAddress() { return TheProcessState().address; }

std::string FaultAddressText(FaultAddress address) {
  return HexWord(address.segment) + ":" + HexWord(address.offset);
}

void EndProcess(int code) {
  BeginEnd();
  ProcessState& state = TheProcessState();
  state.exitCode = code;
  if (state.chainRunning) {
    // A handler ended the process: the rest of the chain still runs, with
    // the new exit code.
    RunChain();
  } else {
    ChainGuard guard;
    RunChain();
  }
  Terminate(state.exitCode);
}

void RaiseRunTimeFault(Fault fault, std::string_view operation, std::string_view file,
                       int osError) {
  BeginEnd();
  ProcessState& state = TheProcessState();
  state.faultPending = true;
  state.exitCode = static_cast<int>(fault);
  state.faultNumber = state.exitCode;
  state.address = AddressOf(operation);
  state.operation = std::string(operation);
  state.file = std::string(file);
  state.osError = osError;
  if (state.chainRunning) {
    // A fault inside an exit handler ends the process at once.
    state.current = nullptr;
    Terminate(state.exitCode);
  }
  {
    ChainGuard guard;
    RunChain();
  }
  Terminate(state.exitCode);
}

namespace {

std::string FaultReason(const ProcessState& state) {
  if (state.signo != 0) {
    return "ended by signal " + std::to_string(state.signo) + " (" + SignalName(state.signo) + ")";
  }
  std::string text = "(" + state.operation;
  if (!state.file.empty()) text += " '" + state.file + "'";
  if (state.osError != 0) {
    text += ": " + std::string(std::strerror(state.osError));
    if (g_reportStyle == FaultReport::Diagnostic)
      text += ", errno " + std::to_string(state.osError);
  }
  return text + ")";
}

}  // namespace

std::string FaultReportText() {
  const ProcessState& state = TheProcessState();
  if (!state.faultPending) return {};
  return "Runtime error " + std::to_string(state.faultNumber) + " at " +
         FaultAddressText(state.address) + "\n" + FaultReason(state) + "\n";
}

void SetFaultReport(FaultReport style) { g_reportStyle = style; }

void SetEndNotice(std::string_view text) { TheProcessState().endNotice = std::string(text); }

std::string EndNoticeText() {
  const std::string& notice = TheProcessState().endNotice;
  return notice.empty() ? notice : notice + "\n";
}

void SetOutcomeLine(std::string_view text) { TheProcessState().outcomeLine = std::string(text); }

std::string OutcomeLineText() {
  const std::string& line = TheProcessState().outcomeLine;
  return line.empty() ? line : line + "\n";
}

void NoteSignal(int signo) {
  g_signals.arrived.store(true, std::memory_order_relaxed);
  if (g_signals.endBegun.load(std::memory_order_relaxed)) return;
  if (g_signals.onlyShorten.load(std::memory_order_relaxed)) {
    g_signals.cutShort.store(true, std::memory_order_relaxed);
    return;
  }
  int none = 0;
  g_signals.pending.compare_exchange_strong(none, signo, std::memory_order_relaxed);
}

void CheckPendingSignal() {
  const int signo = g_signals.pending.exchange(0, std::memory_order_relaxed);
  if (signo == 0 || g_signals.endBegun.load(std::memory_order_relaxed)) return;
  TheProcessState().signo = signo;
  RaiseRunTimeFault(static_cast<Fault>(static_cast<int>(Fault::SignalBase) + signo), "signal",
                    SignalName(signo), 0);
}

bool SignalArrived() { return g_signals.arrived.load(std::memory_order_relaxed); }

void SignalsOnlyShortenPauses() {
  g_signals.onlyShorten.store(true, std::memory_order_relaxed);
  // A signal that came before and is still waiting to be raised is one the
  // run no longer fails for either.
  if (g_signals.pending.exchange(0, std::memory_order_relaxed) != 0) {
    g_signals.cutShort.store(true, std::memory_order_relaxed);
  }
}

bool PausesCutShort() { return g_signals.cutShort.load(std::memory_order_relaxed); }

}  // namespace vorbex::platform
