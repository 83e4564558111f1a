#include "platform/line/PtyLine.h"

#include <poll.h>

#include <algorithm>

#include "platform/Environment.h"

namespace vorbex::platform::line {
namespace {
constexpr std::uint64_t kHangUpCheckMicros = 1000;
// How far ahead a watched pseudo-terminal promises no change of its own.
constexpr std::uint64_t kQuietLineMicros = 2000;
}  // namespace

// A pseudo-terminal has no wires to stop its output and queues what is
// written in the kernel: its transmitter takes a deeper batch than a
// UART's FIFO, so a sender wakes once every few dozen characters (every
// few milliseconds of line time at a high speed). Each write reaches the
// far side through a kernel worker, often a hundred microseconds later on
// a busy host: the refill starts that long before the line would run dry.
PtyLine::PtyLine(std::unique_ptr<TerminalDevice> device)
    : TerminalLine(std::move(device),
                   TransmitSchedule::Reach{kTransmitDepth, kMostTransmitDepth, kTransmitAheadNanos,
                                           kTransmitWakeNanos}) {}

PtyLine::~PtyLine() { DrainOutput(); }

void PtyLine::NoteLineAlive() {
  lineSeen_ = true;
  lineSeenAtMicros_ = LastNowMicros();
}

void PtyLine::NoteWaitOver(ProgramMoment moment) {
  // A watched descriptor that stayed quiet to its deadline was not hung up.
  if (moment == ProgramMoment::SleptOut && Watching()) NoteLineAlive();
}

bool PtyLine::FarSideGone() {
  if (HungUp()) return true;
  if (lineSeen_ && NowMicros() - lineSeenAtMicros_ < kHangUpCheckMicros) return false;
  NoteLineAlive();
  pollfd entry{Fd(), POLLIN, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
    NoteHangUp();
  return HungUp();
}

void PtyLine::AwaitLastCharacters(std::uint64_t limitMicros) {
  // The far side reads what was written from its own buffer, which closing
  // our side does not discard; the last character times still run out
  // first, so the far end gets them as paced.
  const std::uint64_t freeAt = (Schedule().FreeAtNanos() + 999) / 1000;
  if (freeAt > Env().NowMicros()) Env().WaitUntil(std::min(freeAt, limitMicros));
}

std::uint64_t PtyLine::OwnNextChangeMicros() {
  if (const std::uint64_t retry = WriteRetryMicros(); retry != 0) return retry;
  const std::uint64_t now = NowMicros();
  if (const std::uint64_t wake = Schedule().WakeMicros(now * 1000); wake != 0) return wake;
  // Arriving bytes and a hang-up make a watched descriptor ready, which
  // ends the wait.
  if (Watching()) return now + kQuietLineMicros;
  return 0;
}

ModemInputs PtyLine::Inputs() {
  const bool present = !FarSideGone();
  return ModemInputs{present, present, present, false};
}

}  // namespace vorbex::platform::line
