// Process services: the command line, the exit-handler chain and run-time
// faults.
//
// EndProcess(code) runs the exit chain: it takes the current handler out of
// the chain and calls it, repeatedly, until no handler is left; a handler
// that wants the one before it to run puts it back with SetExitHandler.
// Then the process ends with the exit code (in tests: a ProcessEnded
// exception carries it to the test).
//
// RaiseRunTimeFault records the fault number and address, so that handlers
// see FaultPending() with its number and address, and then ends the process
// as above with the fault number as exit code. A fault raised while the exit
// chain runs ends the process at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbex::platform {

const std::vector<std::string>& Arguments();  // without the program name

using ExitHandler = void (*)();
ExitHandler CurrentExitHandler();
void SetExitHandler(ExitHandler handler);

struct FaultAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};
bool FaultPending();  // the current end is a run-time fault
int ExitCode();       // the code the process is ending with
FaultAddress PendingFaultAddress();
// "SSSS:OOOO": segment and offset as four upper-case hex digits each, as
// the fault report and the error log write them.
std::string FaultAddressText(FaultAddress address);

// Fault numbers in the classic numbering.
enum class Fault : int {
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  FileExists = 80,
  DiskRead = 100,
  DiskWrite = 101,
  FileNotOpen = 103,
  ConsoleWrite = 105,
  // A signal that ends the run (SIGTERM, SIGHUP, SIGINT, SIGQUIT) is the
  // fault 128 + its number, as a shell reports a process killed by it.
  SignalBase = 128,
};

[[noreturn]] void EndProcess(int code);
// `operation` and `file` name what failed, `osError` is errno (0 if none);
// the diagnostic build's report shows them.
[[noreturn]] void RaiseRunTimeFault(Fault fault, std::string_view operation, std::string_view file,
                                    int osError);

// Thrown by the simulated platform in place of ending the process.
struct ProcessEnded {
  int code;
};

// Terminating signals. The host's signal handler only records the signal
// (NoteSignal is async-signal-safe); the next platform call that checks
// (waits, console writes, key checks) raises the fault 128 + signo. The
// first signal decides the fault. Once the end of the process has begun
// (EndProcess, a run-time fault, a signal's fault) further signals are
// ignored, so that the exit chain always puts the terminal and the port
// back and the exit code stays the one the end began with.
void NoteSignal(int signo);
void CheckPendingSignal();
// Whether a terminating signal has arrived in this run, ignored or not:
// the console then never waits for an output that cannot take its text.
bool SignalArrived();

// From now on a terminating signal no longer ends the run as a fault: it
// only cuts short the pause under way and every later pause (DelayMs and
// the waits built on it), so that the run ends soon with the exit code it
// was going to have. The drain of the serial lines at the end of the
// process is never cut short.
void SignalsOnlyShortenPauses();
// True once a signal has arrived after SignalsOnlyShortenPauses: the
// environment's waits end at once.
bool PausesCutShort();

// The platform's own report of a run-time fault on standard error, after
// the exit chain: a line with the fault number and address, then a line
// with its reason: the failing operation, the file and the system's error
// ("(file create 'in/DATA.BIN': No such file or directory)"), or the
// signal that ended the run ("ended by signal 15 (SIGTERM)"). Diagnostic
// also gives the system's error number.
enum class FaultReport { Brief, Diagnostic };
void SetFaultReport(FaultReport style);
// The report of the current fault (two lines, each ended by '\n'), empty
// when the process is not ending by a fault. It names the fault's own
// number also when a handler ended the process with another exit code. The
// host prints it after the terminal is restored.
std::string FaultReportText();

// How the run ended, in one line: the host prints it on standard output
// after the terminal is restored, so that it is the last line of the
// output. The last line set wins; empty: none.
void SetOutcomeLine(std::string_view text);
std::string OutcomeLineText();  // the line ended by '\n', or empty

// Why a run failed where neither the screen nor the logs say it (the
// sender went silent, the line echoes, the file changed while it was
// sent): the run's outcome line takes it as its reason; a notice still
// set at the end is printed by the host on standard error after the
// terminal is restored. The last notice set wins; empty: none.
void SetEndNotice(std::string_view text);
std::string EndNoticeText();  // the notice ended by '\n', or empty

// Platform-internal: sets the command line (without the program name).
void SetArguments(std::vector<std::string> arguments);

}  // namespace vorbex::platform
