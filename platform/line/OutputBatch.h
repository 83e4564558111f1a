// Written bytes held back so that a burst goes to the host in one call (one
// write(), one segment) rather than in one call a byte. A batch goes when
// it holds `capacity` bytes, when its first byte has been held past its
// line's limit, and before every wait, every blocking host call and the
// close (the line sees to those, at the moments the machine passes on).
//
// This is the count and the timing of a batch; the line keeps the bytes in
// the form it sends them (as written, or escaped among the Telnet
// commands of RFC 2217). A batch is timed in nanoseconds from its start,
// which is one of two moments, each with its own limit:
//   - kHoldPastDueNanos, from when the line would start on the first byte
//     by its TransmitSchedule: a terminal line, where bytes that could
//     already be on the line are what is held;
//   - kHoldPastHandOverNanos, from when the first byte was handed over: a
//     socket line, whose server paces the port.
// A program writing a burst hands over a byte every microsecond or so,
// with some bookkeeping between; both limits let the rest of a burst join
// its first bytes. Each write to a pseudo-terminal wakes a kernel worker,
// which often takes the writer's processor for tens of microseconds: one
// write per byte or two would trickle a block's start out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorbex::platform::line {

class OutputBatch {
 public:
  static constexpr std::uint64_t kHoldPastDueNanos = 50'000;
  static constexpr std::uint64_t kHoldPastHandOverNanos = 50'000;

  explicit OutputBatch(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Capacity() const { return capacity_; }
  std::size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ >= capacity_; }

  // Books one more byte; the first of a batch starts it at `startNanos`.
  void Add(std::uint64_t startNanos) {
    if (count_ == 0) startNanos_ = startNanos;
    ++count_;
  }
  // The host took the first `count` bytes; the rest keep the batch's start.
  void Sent(std::size_t count) { count_ -= count < count_ ? count : count_; }
  // What is left counts as a batch that starts at `startNanos`.
  void Restart(std::uint64_t startNanos) { startNanos_ = startNanos; }
  void Clear() { count_ = 0; }
  // Whether bytes are held and the batch started `limitNanos` or more
  // before `nowNanos`.
  bool HeldPast(std::uint64_t limitNanos, std::uint64_t nowNanos) const {
    return count_ > 0 && startNanos_ + limitNanos <= nowNanos;
  }

 private:
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::uint64_t startNanos_ = 0;
};

}  // namespace vorbex::platform::line
