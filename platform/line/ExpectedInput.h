// The input the program expects: a run of bytes it has said will come from
// the device back to back (LineBackend::ExpectInput), timed by the line's
// pace. A pure rule, fed the reads and the times by TerminalLine: no
// descriptor and no clock here.
//
// While more than kWatchedTail bytes of the run are still to come, a wait
// need not end at each byte: it may last until up to kMostPerWait more of
// them are due at the line's speed (as many as kGatherNanos of line time
// holds where that is more, kMostPerFastWait at most), kLongestWaitMicros
// at most, which spares a wake per byte where a driver hands bytes over
// one at a time, and most wakes at a high speed. They are timed from the run's start as the reads
// pin it down, not from the last read, which may come long after the bytes it found arrived in a
// batch. The last kWatchedTail bytes are always watched for, so that the
// run's end reaches the program when it arrives; and a run whose bytes were
// due and did not come has stalled, and is watched for too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorbex::platform::line {

class ExpectedInput {
 public:
  static constexpr std::uint64_t kLongestWaitMicros = 6000;
  static constexpr std::size_t kWatchedTail = 8;
  static constexpr std::size_t kMostPerWait = 64;
  static constexpr std::size_t kMostPerFastWait = 256;
  static constexpr std::uint64_t kGatherNanos = 3'000'000;

  // `characterNanos`: one character's time on the line.
  explicit ExpectedInput(std::uint64_t characterNanos);
  // How many of the run's bytes a wait may gather at this speed.
  std::size_t MostPerWait() const { return mostPerWait_; }

  // From `nowMicros` on, `bytes` more are expected (0: none), of which
  // `buffered` have been read from the device already.
  void Expect(std::size_t bytes, std::size_t buffered, std::uint64_t nowMicros);
  // A read at `nowMicros` brought `count` bytes from the device.
  void NoteRead(std::size_t count, std::uint64_t nowMicros);
  // Whether more than the watched tail is still to come; only then may a
  // wait outlast the next byte.
  bool BeforeTheTail() const { return toCome_ > kWatchedTail; }
  // When a wait that starts at `nowMicros` with nothing buffered should end
  // for the next of the run's bytes; 0 when it should end at the next byte
  // (the tail, or a run that has stalled, which is timed afresh from here).
  std::uint64_t WaitEndMicros(std::uint64_t nowMicros);

 private:
  std::uint64_t characterNanos_;
  std::size_t mostPerWait_;
  std::size_t toCome_ = 0;        // bytes of the run still to come from the device
  std::size_t read_ = 0;          // bytes of the run read so far
  std::uint64_t startNanos_ = 0;  // the latest the run can have started, by the line's pace
};

}  // namespace vorbex::platform::line
