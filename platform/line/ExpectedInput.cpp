#include "platform/line/ExpectedInput.h"

#include <algorithm>

namespace vorbex::platform::line {

ExpectedInput::ExpectedInput(std::uint64_t characterNanos)
    : characterNanos_(characterNanos),
      mostPerWait_(
          std::clamp<std::size_t>(kGatherNanos / std::max<std::uint64_t>(characterNanos, 1),
                                  kMostPerWait, kMostPerFastWait)) {}

void ExpectedInput::Expect(std::size_t bytes, std::size_t buffered, std::uint64_t nowMicros) {
  // Bytes already read from the device are not to come any more.
  toCome_ = bytes > buffered ? bytes - buffered : 0;
  read_ = 0;
  startNanos_ = nowMicros * 1000;
}

void ExpectedInput::NoteRead(std::size_t count, std::uint64_t nowMicros) {
  if (toCome_ == 0) return;
  toCome_ -= std::min(toCome_, count);
  read_ += count;
  // The run's bytes come no faster than the line carries them, and the
  // last one read was there by now: the run cannot have started later.
  // Reads that come soon after a byte arrived pin the start down; the
  // earliest start so far times the bytes still to come.
  const std::uint64_t carriedNanos = read_ * characterNanos_;
  const std::uint64_t nowNanos = nowMicros * 1000;
  if (nowNanos >= carriedNanos) startNanos_ = std::min(startNanos_, nowNanos - carriedNanos);
}

std::uint64_t ExpectedInput::WaitEndMicros(std::uint64_t nowMicros) {
  if (!BeforeTheTail()) return 0;
  const std::size_t upTo = read_ + std::min(toCome_ - kWatchedTail, mostPerWait_);
  const std::uint64_t dueMicros = (startNanos_ + upTo * characterNanos_ + 999) / 1000;
  if (dueMicros <= nowMicros) {
    // The bytes were due and have not come: the run stalled. It is watched
    // for again, and timed from here on once bytes come.
    startNanos_ = nowMicros * 1000 - std::min(nowMicros * 1000, read_ * characterNanos_);
    return 0;
  }
  return std::min(dueMicros, nowMicros + kLongestWaitMicros);
}

}  // namespace vorbex::platform::line
