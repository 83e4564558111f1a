// The host-speed tuning: what makes a program written for a slow PC cheap on
// Linux without changing what it does on the wire.
//
// The program waits by busy-polling the UART and by counting 1 ms pauses.
// Run as it is, it would keep a core busy and wake the host a thousand
// times a second. The tuning removes that cost and nothing else:
//   - Polling (PollWatch.h): a program that keeps reading the line's status
//     and sees no change is waiting for the device. Such a read first
//     waits, briefly, for the device to change (the machine's IdleWait), so
//     the loop costs no core while a byte, a modem line or a free
//     transmitter still ends it at once.
//   - Pause sharing (PauseTrain.h, a pure state machine, and PauseDriver.h,
//     which sleeps as it says): the 1 ms pauses of a read waiting for a byte
//     sleep in groups of four, one host sleep a group; an arriving byte still
//     ends a sleep at once, and every time-out of the program is kept.
//   - Moments (ProgramMoment below): the program's services tell the machine
//     (hw/MachineMoments.h) when the program is busy or about to wait; the
//     machine passes the moments that concern the lines on to their backends
//     (LineBackend::Note), which batch their host calls around them.
//   - Expected input (ExpectInput at every layer, from serial::ExpectInput
//     down to LineBackend::ExpectInput; the rule is line/ExpectedInput.h):
//     the program says how many more bytes it expects back to back (the
//     rest of a frame); a terminal line then lets a wait last until several
//     of them have come instead of ending at each one, and still watches
//     for the last few.
// None of it changes the bytes on the line or the times at which the
// program sees them. The rules here know no clock and no device; the
// machine (platform/hw/Machine) feeds them and acts on what they say.
//
// Words, as the platform uses them:
//   serve   the machine's turn at its devices (Machine::Serve, Uart::Serve,
//           PauseDriver::Sleeper::Serve): arrived bytes go into the UARTs,
//           held bytes to the lines, the modem lines are read, each line
//           backend has its turn (ProgramMoment::Serving), and the
//           interrupts that result are delivered. It happens at every few
//           register accesses, at every pause and after every wait.
//   poll    the program's own loop over a status register (LSR or MSR);
//           PollWatch tells a poll from a single read.
//   pause   one DelayMs of the program; a shared pause is one of a waiting
//           read's 1 ms pauses, whose sleeps PauseTrain groups.
//   moment  what the program is doing, as the services and the machine
//           tell it (ProgramMoment).
#pragma once

namespace vorbex::platform::tuning {

// What the program is doing, as the machine model and its lines need to
// know it. The services say Busy and AboutToWait; the machine says the rest,
// and every moment but Busy reaches the line backends.
enum class ProgramMoment {
  // The machine serves the lines (at register accesses and pauses): time has
  // moved on a little, and output held back for batching may be due.
  Serving,
  // The program works on something other than the line (a key check,
  // screen output, a file operation): it is not polling, and a run of
  // shared pauses is over.
  Busy,
  // The program is about to sleep or block in a host call: nothing may stay
  // held back, since the far side may be waiting for it.
  AboutToWait,
  // A sleep ended before its deadline: something may have arrived, so the
  // lines look at their devices again at once.
  WokenEarly,
  // A sleep ran to its deadline: no watched descriptor became ready, so a
  // line watched for input had nothing to read and was not hung up.
  SleptOut,
};

}  // namespace vorbex::platform::tuning
