#include "platform/line/TerminalLine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Environment.h"

namespace vorbex::platform::line {
namespace {
constexpr int kServicesPerClockReading = 4;

TransmitSchedule::Reach HeldAtMost(TransmitSchedule::Reach reach, std::size_t most) {
  reach.mostDepth = std::min(reach.mostDepth, most);
  reach.leastDepth = std::min(reach.leastDepth, reach.mostDepth);
  return reach;
}
}  // namespace

TerminalLine::TerminalLine(std::unique_ptr<TerminalDevice> device, TransmitSchedule::Reach reach)
    : device_(std::move(device)),
      schedule_(device_->BitsPerSecond(), HeldAtMost(reach, kMostHeld)),
      batch_(schedule_.Depth()),
      expectedInput_(schedule_.CharacterNanos()) {}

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
  while (!batch_.Empty() && !hungUp_ && Env().NowMicros() < limit) {
    Env().WaitUntil(Env().NowMicros() + kWriteRetryMicros);
    PassHeldOn(Env().NowMicros());
  }
  if (!hungUp_) AwaitLastCharacters(limit);
}

void TerminalLine::NoteHangUp() {
  if (hungUp_) return;
  hungUp_ = true;
  // Nothing written can reach the far side any more.
  batch_.Clear();
  writeBlocked_ = false;
  // A hung-up descriptor polls ready for ever; stop waking waits with it.
  UpdateWatch();
  NoteHungUp();
}

std::uint64_t TerminalLine::NowMicros() {
  if (!serviced_) nowMicros_ = Env().NowMicros();
  return nowMicros_;
}

std::size_t TerminalLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  // Bytes read before a hang-up are still delivered.
  if (!input_.Empty()) return input_.Take(into);
  if (hungUp_ || !input_.ReadDue(NowMicros())) return 0;
  const ssize_t got = input_.Refill(Fd(), nowMicros_);
  if (got > 0) {
    expectedInput_.NoteRead(static_cast<std::size_t>(got), nowMicros_);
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
  expectedInput_.Expect(bytes, input_.Size(), NowMicros());
}

std::uint64_t TerminalLine::ExpectedInputWaitEndMicros() {
  // Asked before the clock is read: most waits expect no run.
  if (!expectedInput_.BeforeTheTail() || !input_.Empty() || hungUp_) return 0;
  return expectedInput_.WaitEndMicros(NowMicros());
}

std::uint64_t TerminalLine::NextChangeMicros() {
  if (hungUp_) return 0;
  const std::uint64_t change = OwnNextChangeMicros();
  if (expectedWaitEndMicros_ == 0) return change;
  return change == 0 ? expectedWaitEndMicros_ : std::min(change, expectedWaitEndMicros_);
}

void TerminalLine::UpdateWatch() {
  expectedWaitEndMicros_ = receiveWanted_ ? ExpectedInputWaitEndMicros() : 0;
  const bool watch = receiveWanted_ && !hungUp_ && expectedWaitEndMicros_ == 0;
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
  NowMicros();
  PassHeldOnIfDue();
  return !batch_.Full() && !TransmitterFull(nowMicros_ * 1000);
}

std::size_t TerminalLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (hungUp_) return bytes.size();  // the far side is gone; nothing reaches it
  const std::uint64_t nowNanos = NowMicros() * 1000;
  std::size_t taken = 0;
  while (taken < bytes.size() && !batch_.Full()) {
    if (batch_.Empty()) batchOnIdleLine_ = schedule_.FreeAtNanos() <= nowNanos;
    // The batch is timed from when the line starts on its first byte.
    held_[batch_.Count()] = bytes[taken++];
    batch_.Add(std::max(nowNanos, schedule_.FreeAtNanos()));
    schedule_.Take(nowNanos);
    NoteByteTaken();
  }
  // A batch that the line waits for goes once it holds enough to keep the
  // line busy until the rest can follow; one behind others fills up.
  if (batch_.Full() || (batchOnIdleLine_ && batch_.Count() >= schedule_.LeastDepth()))
    PassHeldOn(nowMicros_);
  return taken;
}

void TerminalLine::PassHeldOn(std::uint64_t nowMicros) {
  if (batch_.Empty() || hungUp_) return;
  writeTriedAtMicros_ = nowMicros;
  const ssize_t written = ::write(Fd(), held_.data(), batch_.Count());
  if (written < 0) {
    if (errno == EIO) {
      NoteHangUp();
    } else {
      writeBlocked_ = true;  // EAGAIN: output stopped or the far side is slow
    }
    return;
  }
  const auto count = static_cast<std::size_t>(written);
  std::memmove(held_.data(), held_.data() + count, batch_.Count() - count);
  batch_.Sent(count);
  writeBlocked_ = !batch_.Empty();
}

void TerminalLine::PassHeldOnIfDue() {
  if (!batch_.HeldPast(OutputBatch::kHoldPastDueNanos, nowMicros_ * 1000)) return;
  if (writeBlocked_ && !retryWriteNow_ && nowMicros_ - writeTriedAtMicros_ < kWriteRetryMicros)
    return;
  retryWriteNow_ = false;
  PassHeldOn(nowMicros_);
}

std::uint64_t TerminalLine::WriteRetryMicros() {
  return !batch_.Empty() && writeBlocked_ ? NowMicros() + kWriteRetryMicros : 0;
}

void TerminalLine::HandOverHeld() { PassHeldOn(NowMicros()); }

void TerminalLine::Note(ProgramMoment moment) {
  switch (moment) {
    case ProgramMoment::Serving:
      serviced_ = true;
      // Register accesses come a fraction of a microsecond apart in a busy
      // loop; one clock reading serves a few of them.
      if (++servicesSinceClock_ >= kServicesPerClockReading) {
        servicesSinceClock_ = 0;
        nowMicros_ = Env().NowMicros();
      }
      PassHeldOnIfDue();
      break;
    case ProgramMoment::AboutToWait:
      UpdateWatch();
      PassHeldOn(NowMicros());
      break;
    case ProgramMoment::WokenEarly:
      nowMicros_ = Env().NowMicros();
      input_.LookNow();
      retryWriteNow_ = true;
      NoteWaitOver(moment);
      break;
    case ProgramMoment::SleptOut:
      nowMicros_ = Env().NowMicros();
      // A watched descriptor that stayed quiet had nothing to read and was
      // not hung up (that would have ended the wait).
      if (watching_ && input_.Empty()) input_.NoteQuiet(nowMicros_);
      NoteWaitOver(moment);
      break;
    case ProgramMoment::Busy: break;
  }
}

}  // namespace vorbex::platform::line
