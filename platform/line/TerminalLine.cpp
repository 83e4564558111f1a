#include "platform/line/TerminalLine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Environment.h"

namespace vorbex::platform::line {
namespace {

// A program writing a burst hands over a byte every microsecond or so, with
// some bookkeeping between; bytes that could already be on the line wait up
// to this long for more to join them in one write(). Each write to a
// pseudo-terminal wakes a kernel worker, which often takes the writer's
// processor for tens of microseconds: one write per byte or two would
// trickle a block's start out. The batch always goes out when it is full
// and before the program sleeps or blocks in a host call, which is where a
// burst ends.
constexpr std::uint64_t kHoldLimitNanos = 50'000;
constexpr int kServicesPerClockReading = 4;

}  // namespace

TerminalLine::TerminalLine(std::unique_ptr<TerminalDevice> device, std::size_t transmitDepth)
    : device_(std::move(device)),
      schedule_(device_->BitsPerSecond(), std::min(transmitDepth, kMostHeld)) {}

TerminalLine::~TerminalLine() {
  if (watching_) Env().WatchDescriptor(Fd(), Readiness::None);
}

void TerminalLine::DrainOutput() {
  if (drained_) return;
  drained_ = true;
  if (watching_) {
    watching_ = false;
    Env().WatchDescriptor(Fd(), Readiness::None);
  }
  const std::uint64_t limit = Env().NowMicros() + kDrainLimitMicros;
  PassHeldOn(Env().NowMicros());
  while (heldCount_ > 0 && !hungUp_ && Env().NowMicros() < limit) {
    Env().WaitUntil(Env().NowMicros() + kWriteRetryMicros);
    PassHeldOn(Env().NowMicros());
  }
  if (!hungUp_) AwaitLastCharacters(limit);
}

void TerminalLine::NoteHangUp() {
  if (hungUp_) return;
  hungUp_ = true;
  // Nothing written can reach the far side any more.
  heldCount_ = 0;
  writeBlocked_ = false;
  // A hung-up descriptor polls ready for ever; stop waking waits with it.
  UpdateWatch();
  NoteHungUp();
}

std::uint64_t TerminalLine::Now() {
  if (!serviced_) now_ = Env().NowMicros();
  return now_;
}

std::size_t TerminalLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  // Bytes read before a hang-up are still delivered.
  if (!input_.Empty()) return input_.Take(into);
  if (hungUp_ || !input_.ReadDue(Now())) return 0;
  const ssize_t got = input_.Refill(Fd(), now_);
  if (got > 0) {
    NoteRunBytes(static_cast<std::size_t>(got));
    NoteLineAlive();
    return input_.Take(into);
  }
  // A terminal that has been hung up reads as end of file (or EIO); with no
  // data waiting a non-blocking read fails with EAGAIN instead.
  if (got == 0 || errno == EIO) {
    NoteHangUp();
  } else {
    NoteLineAlive();
  }
  return 0;
}

void TerminalLine::ExpectInput(std::size_t bytes) {
  // Bytes already read from the device are not to come any more.
  const std::size_t buffered = input_.Size();
  expected_ = bytes > buffered ? bytes - buffered : 0;
  runRead_ = 0;
  runStartNanos_ = Now() * 1000;
}

void TerminalLine::NoteRunBytes(std::size_t got) {
  if (expected_ == 0) return;
  expected_ -= std::min(expected_, got);
  runRead_ += got;
  // The run's bytes come no faster than the line carries them, and the
  // last one read was there by now: the run cannot have started later.
  // Reads that come soon after a byte arrived pin the start down; the
  // earliest start so far times the bytes still to come.
  const std::uint64_t carried = runRead_ * schedule_.CharacterNanos();
  const std::uint64_t nowNanos = now_ * 1000;
  if (nowNanos >= carried) runStartNanos_ = std::min(runStartNanos_, nowNanos - carried);
}

std::uint64_t TerminalLine::GatherDeadline() {
  if (expected_ <= kWatchedTail || !input_.Empty() || hungUp_) return 0;
  const std::size_t upTo = runRead_ + std::min(expected_ - kWatchedTail, kGatheredMost);
  const std::uint64_t due = (runStartNanos_ + upTo * schedule_.CharacterNanos() + 999) / 1000;
  const std::uint64_t now = Now();
  if (due <= now) {
    // The bytes were due and have not come: the run stalled. It is watched
    // for again, and timed from here on once bytes come.
    runStartNanos_ = now * 1000 - std::min(now * 1000, runRead_ * schedule_.CharacterNanos());
    return 0;
  }
  return std::min(due, now + kGatherMicros);
}

std::uint64_t TerminalLine::NextChangeMicros() {
  if (hungUp_) return 0;
  const std::uint64_t change = OwnNextChangeMicros();
  if (gatherUntil_ == 0) return change;
  return change == 0 ? gatherUntil_ : std::min(change, gatherUntil_);
}

void TerminalLine::UpdateWatch() {
  gatherUntil_ = receiveWanted_ ? GatherDeadline() : 0;
  const bool watch = receiveWanted_ && !hungUp_ && gatherUntil_ == 0;
  if (watch == watching_) return;
  watching_ = watch;
  Env().WatchDescriptor(Fd(), watch ? Readiness::Input : Readiness::None);
}

void TerminalLine::SetReceiveInterest(bool wanted) {
  // Applied before the next sleep: a UART whose buffer fills and is read
  // again within one burst of work would otherwise change the environment's
  // descriptor set twice for every batch that arrives.
  receiveWanted_ = wanted;
}

bool TerminalLine::CanAccept() {
  if (hungUp_) return true;  // nothing can be carried; the carrier is gone
  Now();
  PassHeldOnIfDue();
  return heldCount_ < schedule_.Depth() && !TransmitterFull(now_ * 1000);
}

std::size_t TerminalLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (hungUp_) return bytes.size();  // the far side is gone; nothing reaches it
  const std::uint64_t nowNanos = Now() * 1000;
  std::size_t taken = 0;
  while (taken < bytes.size() && heldCount_ < schedule_.Depth()) {
    if (heldCount_ == 0) heldDueAtNanos_ = std::max(nowNanos, schedule_.FreeAtNanos());
    held_[heldCount_++] = bytes[taken++];
    schedule_.Take(nowNanos);
    NoteByteTaken();
  }
  if (heldCount_ == schedule_.Depth()) PassHeldOn(now_);
  return taken;
}

void TerminalLine::PassHeldOn(std::uint64_t now) {
  if (heldCount_ == 0 || hungUp_) return;
  writeTriedAt_ = now;
  const ssize_t written = ::write(Fd(), held_.data(), heldCount_);
  if (written < 0) {
    if (errno == EIO) {
      NoteHangUp();
    } else {
      writeBlocked_ = true;  // EAGAIN: output stopped or the far side is slow
    }
    return;
  }
  const auto count = static_cast<std::size_t>(written);
  std::memmove(held_.data(), held_.data() + count, heldCount_ - count);
  heldCount_ -= count;
  writeBlocked_ = heldCount_ > 0;
}

void TerminalLine::PassHeldOnIfDue() {
  if (heldCount_ == 0 || heldDueAtNanos_ + kHoldLimitNanos > now_ * 1000) return;
  if (writeBlocked_ && !retryWriteNow_ && now_ - writeTriedAt_ < kWriteRetryMicros) return;
  retryWriteNow_ = false;
  PassHeldOn(now_);
}

std::uint64_t TerminalLine::WriteRetryMicros() {
  return heldCount_ > 0 && writeBlocked_ ? Now() + kWriteRetryMicros : 0;
}

void TerminalLine::Note(ProgramMoment moment) {
  switch (moment) {
    case ProgramMoment::Serving:
      serviced_ = true;
      // Register accesses come a fraction of a microsecond apart in a busy
      // loop; one clock reading serves a few of them.
      if (++servicesSinceClock_ >= kServicesPerClockReading) {
        servicesSinceClock_ = 0;
        now_ = Env().NowMicros();
      }
      PassHeldOnIfDue();
      break;
    case ProgramMoment::AboutToWait:
      UpdateWatch();
      PassHeldOn(Now());
      break;
    case ProgramMoment::WokenEarly:
      now_ = Env().NowMicros();
      input_.LookNow();
      retryWriteNow_ = true;
      NoteWaitOver(moment);
      break;
    case ProgramMoment::SleptOut:
      now_ = Env().NowMicros();
      // A watched descriptor that stayed quiet had nothing to read and was
      // not hung up (that would have ended the wait).
      if (watching_ && input_.Empty()) input_.NoteQuiet(now_);
      NoteWaitOver(moment);
      break;
    case ProgramMoment::Busy: break;
  }
}

}  // namespace vorbex::platform::line
