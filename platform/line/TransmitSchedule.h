// The character times of a transmitter: 10 bits a byte at the line's
// speed, and the UART's FIFO of 16 beside the one going out. Where the host
// cannot time the line for us (a pseudo-terminal, a serial server across
// the network) the schedule is all there is; a serial port also uses it to
// know when its output queue is worth asking about (Restart).
//
// The transmitter takes bytes while fewer than its depth wait (a FIFO's
// worth, or for a device that queues more on its own, as many as cover a
// stretch of line time). Once full, it takes more only when the backlog
// has fallen to a wake level of a few characters (what covers the delay of
// a wake-up and of the bytes' way to the line), and that is when a program
// polling it is woken, so each wake moves nearly a depth's worth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vorbex::platform::line {

class TransmitSchedule {
 public:
  static constexpr std::size_t kFifo = 16;
  // A short timed sleep ends 10 to 20 us late; the wake level covers that.
  static constexpr std::uint64_t kWakeMarginNanos = 30'000;

  // How far the transmitter reaches ahead of the line: at least
  // `leastDepth` bytes beside the one going out, more where `aheadNanos` of
  // line time holds more (`mostDepth` at most), and the wake level covers
  // `wakeMarginNanos` (one character at least).
  struct Reach {
    std::size_t leastDepth = kFifo;
    std::size_t mostDepth = kFifo;
    std::uint64_t aheadNanos = 0;
    std::uint64_t wakeMarginNanos = kWakeMarginNanos;
  };

  // `depth`: how many bytes the transmitter holds beside the one going out
  // (a UART's FIFO unless the device queues more on its own).
  explicit TransmitSchedule(std::uint32_t bitsPerSecond, std::size_t depth = kFifo)
      : TransmitSchedule(bitsPerSecond, Reach{depth, depth, 0, kWakeMarginNanos}) {}
  TransmitSchedule(std::uint32_t bitsPerSecond, Reach reach) : reach_(reach) {
    SetSpeed(bitsPerSecond);
  }
  std::size_t Depth() const { return depth_; }
  // The reach's least depth: what covers the way to the line at any speed.
  std::size_t LeastDepth() const { return std::min(reach_.leastDepth, depth_); }
  void SetSpeed(std::uint32_t bitsPerSecond);

  // Whether the FIFO is full at `nowNanos` (and stays full until the wake level).
  bool Full(std::uint64_t nowNanos);
  // Books one byte handed over at `nowNanos`.
  void Take(std::uint64_t nowNanos);
  // When a full transmitter takes bytes again (microseconds, rounded up);
  // 0 when it is not full.
  std::uint64_t WakeMicros(std::uint64_t nowNanos);
  std::uint64_t CharacterNanos() const { return characterNanos_; }
  // When the line will have carried every byte taken so far.
  std::uint64_t FreeAtNanos() const { return freeAtNanos_; }
  // Whether more than the wake level is still to go out at `nowNanos`.
  bool AboveWakeLevel(std::uint64_t nowNanos) const {
    return Backlog(nowNanos) > wakeBacklogNanos_;
  }
  // When the backlog falls to the wake level (microseconds, rounded up).
  std::uint64_t WakeLevelAtMicros() const {
    return (freeAtNanos_ - wakeBacklogNanos_ + 999) / 1000;
  }
  // Starts again from what the device reports it still has to send.
  void Restart(std::uint64_t nowNanos, std::size_t queuedCharacters) {
    freeAtNanos_ = nowNanos + queuedCharacters * characterNanos_;
  }

 private:
  std::uint64_t Backlog(std::uint64_t nowNanos) const {
    return freeAtNanos_ > nowNanos ? freeAtNanos_ - nowNanos : 0;
  }

  Reach reach_;
  std::size_t depth_ = kFifo;
  std::uint64_t characterNanos_ = 0;
  std::uint64_t wakeBacklogNanos_ = 0;
  std::uint64_t freeAtNanos_ = 0;
  bool full_ = false;
};

}  // namespace vorbex::platform::line
