// The PC behind the hardware operations: four COM ports with their UARTs,
// the master 8259, the interrupt vector table, the processor's interrupt
// flag and the BIOS data area.
//
// Everything happens on the caller's thread. At every Service() call, and
// at every few port accesses, the machine takes arrived bytes into the
// UARTs and hands held bytes to the lines; at every access it works out the
// IRQ lines and runs the handlers of the deliverable interrupts. A handler
// runs with the interrupt flag cleared, as the processor enters it; the
// flag is set again when it returns. While a handler runs no other
// interrupt is delivered.
//
// A UART's line backend is opened the first time the program touches one of
// its registers. A program polling LSR or MSR in a loop is noticed (the same
// register read again with the same value, with no other access and no
// pause between) and such a read first waits, briefly, for the device to
// change, so that busy loops cost no processor time on the host and move
// virtual time in the simulated platform.
//
// Every sleep of the program goes through WaitUntil, which tells the line
// backends before (they hand held output to the host) and after (they look
// at their devices again at once).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Hardware.h"
#include "platform/hw/BiosDataArea.h"
#include "platform/hw/Pic8259.h"
#include "platform/hw/PauseTrain.h"
#include "platform/hw/PcWiring.h"
#include "platform/hw/Uart.h"

namespace vorbex::platform::hw {

// Where the machine's serial lines come from.
class LineProvider {
 public:
  virtual ~LineProvider() = default;
  // Whether the BIOS would have found COM `comNumber` (1 to 4) at boot.
  virtual bool Present(int comNumber) = 0;
  // Opens the line behind COM `comNumber`; never null (a line that cannot
  // be opened is one without carrier).
  virtual std::unique_ptr<line::LineBackend> Open(int comNumber) = 0;
};

enum class AccessKind { In, Out, SetVector, WriteBiosWord };
using AccessTrace = std::function<void(AccessKind kind, std::uint16_t address, std::uint16_t value)>;

// The vector every interrupt starts with: the BIOS's own handler.
inline constexpr InterruptVector kMachineVector{nullptr, 0xF000, 0xFF53};

// The longest wait a polled status register read makes for a change that
// the device cannot time (a byte that may arrive, a modem line), and for
// one that it can (the transmitter frees up).
inline constexpr std::uint64_t kIdleWaitMicros = 400;
inline constexpr std::uint64_t kTimedChangeWaitMicros = 2000;

class Machine {
 public:
  explicit Machine(LineProvider& lines);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);
  void DisableInterrupts() { interruptFlag_ = false; }
  void EnableInterrupts();
  bool InterruptsEnabled() const { return interruptFlag_; }

  InterruptVector GetVector(std::uint8_t number) const { return vectors_[number]; }
  void SetVector(std::uint8_t number, InterruptVector vector);

  std::uint8_t ReadBiosByte(std::uint16_t offset);
  std::uint16_t ReadBiosWord(std::uint16_t offset);
  void WriteBiosWord(std::uint16_t offset, std::uint16_t value);
  void SetBiosByte(std::uint16_t offset, std::uint8_t value) { bios_.WriteByte(offset, value); }

  // Looks at the devices (moves bytes between lines and UARTs, reads the
  // modem lines) and delivers interrupts.
  void Service();
  // A pause of the program (DelayMs) ends any busy loop: the next status
  // read is not a poll.
  void NotePause() { lastWasRead_ = false; }
  // Sleeps until the deadline or until the environment ends the wait early
  // (a line has bytes, a key, a scheduled event); the lines are told first
  // and afterwards.
  void WaitUntil(std::uint64_t deadlineMicros);
  // The lines hand over what they hold back, as before a sleep (a pause
  // does this before it flushes the screen).
  void HandOverHeldOutput() { TellLines(line::MachineMoment::WaitStarts); }
  // The program is about to block in a host call (a file operation).
  void NoteBlockingCall() {
    pauses_.Break();
    HandOverHeldOutput();
  }
  // The run of 1 ms pauses of a waiting read (one sleep for a group of them).
  PauseTrain& Pauses() { return pauses_; }
  // How many times an interrupt handler of the program has been run.
  std::uint64_t HandlersRun() const { return handlersRun_; }

  // Closes every line (each backend lets its output drain first).
  void CloseLines();

  void SetTrace(AccessTrace trace) { trace_ = std::move(trace); }
  const Pic8259& Pic() const { return pic_; }

 private:
  struct Decoded {
    int com;  // 0-3, or -1 when the port is not a UART's
    std::uint8_t offset;
  };
  static Decoded Decode(std::uint16_t port);
  // What every register access does: delivers the interrupts the UARTs
  // raise, and every few accesses looks at the devices first.
  void ServeAccess();
  std::uint8_t RequestLines() const;
  void RaiseRequests();
  Uart& UartOf(int com);
  bool MayBePolling(std::uint16_t port) const;
  bool IsPolling(std::uint16_t port, std::uint8_t value) const;
  // Waits briefly for the device; `seen` is what the polled register read.
  void IdleWait(Uart& uart, std::uint8_t offset, std::uint8_t seen);
  void TellLines(line::MachineMoment moment);
  void NoteWaitOver(std::uint64_t deadlineMicros);
  void DeliverInterrupts();
  void Trace(AccessKind kind, std::uint16_t address, std::uint16_t value);

  LineProvider& lines_;
  std::array<std::unique_ptr<Uart>, kComPortCount> uarts_;
  Pic8259 pic_;
  std::array<InterruptVector, 256> vectors_;
  BiosDataArea bios_;
  bool interruptFlag_ = true;
  bool delivering_ = false;
  std::uint64_t handlersRun_ = 0;
  PauseTrain pauses_;
  int accessesSinceLook_ = 0;
  AccessTrace trace_;

  // Poll detection: the last access, and how often in a row it was the same
  // status read giving the same value.
  bool lastWasRead_ = false;
  std::uint16_t lastPort_ = 0;
  std::uint8_t lastValue_ = 0;
  int repeats_ = 0;
};

// The machine the hardware operations reach: the installed one, or else the
// host machine with the lines named by VORBEX_COM1 to VORBEX_COM4.
Machine& CurrentMachine();
// Null when no machine has been installed or created yet.
Machine* ExistingMachine();
void InstallMachine(Machine* machine);  // not owned; nullptr goes back to the host machine
// The program did something other than port accesses and pauses (a key
// check, screen output): a run of pauses of a waiting read is over.
void NoteProgramActivity();
// Drains and closes the lines of the machine the process ran on (the
// installed one, or else the host machine); called at process exit.
void ShutdownHostMachine();

}  // namespace vorbex::platform::hw
