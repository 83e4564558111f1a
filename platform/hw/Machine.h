// The PC behind the hardware operations: four COM ports with their UARTs,
// the master 8259, the interrupt vector table, the processor's interrupt
// flag and the BIOS data area.
//
// Everything happens on the caller's thread. At every Serve() call, and
// at every few port accesses, the machine serves its devices (takes arrived
// bytes into the UARTs and hands held bytes to the lines); at every access
// it works out the IRQ lines and runs the handlers of the deliverable
// interrupts. A handler runs with the interrupt flag cleared, as the
// processor enters it; the flag is set again when it returns. While a
// handler runs no other interrupt is delivered.
//
// A UART's line backend is opened the first time the program touches one of
// its registers. The machine carries the host-speed tuning
// (platform/tuning): a program polling the line with nothing arriving has
// each further status read wait, briefly, for the device to change, so that
// busy loops cost no processor time on the host and move virtual time in
// the simulated platform; the pauses of a read waiting for a byte share
// their sleeps; and the program's moments reach the line backends.
//
// Every sleep of the program goes through WaitUntil, which tells the line
// backends before (AboutToWait) and after (WokenEarly or SleptOut).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Hardware.h"
#include "platform/hw/BiosDataArea.h"
#include "platform/hw/PcWiring.h"
#include "platform/hw/Pic8259.h"
#include "platform/hw/PortAccess.h"
#include "platform/hw/Uart.h"
#include "platform/line/LineProvider.h"
#include "platform/tuning/HostSpeedTuning.h"
#include "platform/tuning/PauseDriver.h"
#include "platform/tuning/PollWatch.h"

namespace vorbex::platform::hw {

using AccessTrace = std::function<void(const PortAccess& access)>;

// The vector every interrupt starts with: the BIOS's own handler.
inline constexpr InterruptVector kMachineVector{nullptr, 0xF000, 0xFF53};

// The longest wait a polled status register read makes for a change that
// the device cannot time (a byte that may arrive, a modem line), and for
// one that it can (the transmitter frees up, expected bytes are due): long
// enough for a transmitter's batch or a gathered run at 115200 bit/s to
// cost one wake, short enough that an unwatched modem line is looked at
// within a few milliseconds.
inline constexpr std::uint64_t kIdleWaitMicros = 400;
inline constexpr std::uint64_t kTimedChangeWaitMicros = 6000;

class Machine {
 public:
  explicit Machine(line::LineProvider& lines);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Whether the line behind COM `comNumber` (1 to 4) is set up so that it
  // can be opened (LineProvider::SettingAccepted).
  bool PortSettingAccepted(int comNumber) { return lines_.SettingAccepted(comNumber); }

  // The program expects `bytes` more bytes at the UART at `port` (any of
  // its registers); a hint for how its line waits, see LineBackend.
  void ExpectInput(std::uint16_t port, std::size_t bytes);
  // What the UART at `port` has written goes to its line's host now, as
  // before a wait (platform::HandOverOutput).
  void HandOverOutput(std::uint16_t port);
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

  // Serves the devices (moves bytes between lines and UARTs, reads the
  // modem lines) and delivers interrupts.
  void Serve();
  // What the program is doing, from its services: Busy ends a poll and a
  // run of shared pauses; AboutToWait ends a poll and has the lines hand
  // over what they hold back (a pause says it before it flushes the screen,
  // a file operation says Busy and then AboutToWait).
  void Tell(tuning::ProgramMoment moment);
  // Sleeps until the deadline or until the environment ends the wait early
  // (a line has bytes, a key, a scheduled event); the lines are told first
  // and afterwards.
  void WaitUntil(std::uint64_t deadlineMicros);
  // The program's pauses (the pauses of a waiting read share their sleeps).
  tuning::PauseDriver& Pauses() { return pauses_; }
  // How many times an interrupt handler of the program has been run.
  std::uint64_t HandlersRun() const { return handlersRun_; }

  // Closes every line (each backend lets its output drain first).
  void CloseLines();

  // The trace sees each port access once it has taken effect, before the
  // interrupts it lets through are delivered.
  void SetTrace(AccessTrace trace) { trace_ = std::move(trace); }
  const Pic8259& Pic() const { return pic_; }

 private:
  struct Decoded {
    int com;  // 0-3, or -1 when the port is not a UART's
    std::uint8_t offset;
  };
  static Decoded Decode(std::uint16_t port);
  // What every register access does: delivers the interrupts the UARTs
  // raise, and every few accesses serves the devices first.
  void ServeAccess();
  std::uint8_t RequestLines() const;
  void RaiseRequests();
  Uart& UartOf(int com);
  void NoteOtherWork();
  // Waits briefly for the device; `seen` is what the polled register read.
  void IdleWait(Uart& uart, std::uint8_t offset, std::uint8_t seen);
  void TellLines(tuning::ProgramMoment moment);
  void NoteWaitOver(std::uint64_t deadlineMicros);
  void DeliverInterrupts();
  void Trace(AccessKind kind, std::uint16_t address, std::uint16_t value);

  line::LineProvider& lines_;
  std::array<std::unique_ptr<Uart>, kComPortCount> uarts_;
  Pic8259 pic_;
  std::array<InterruptVector, 256> vectors_;
  BiosDataArea bios_;
  bool interruptFlag_ = true;
  bool delivering_ = false;
  std::uint64_t handlersRun_ = 0;
  tuning::PauseDriver pauses_;
  tuning::PollWatch polls_;
  int accessesSinceServe_ = 0;
  AccessTrace trace_;
};

}  // namespace vorbex::platform::hw
