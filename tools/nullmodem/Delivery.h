// How the cable hands the bytes of one direction to the far program, as
// pure logic over the queue of bytes on their way.
//
// Each queued byte carries the time it arrives at the far end of the line
// (the Pacer's schedule). A delivery model decides when arrived bytes are
// handed over, the way a receiving driver would:
//   fifo      up to a UART FIFO's worth at a time (the default, see below)
//   byte      every byte at its own arrival (no FIFO, a low-latency driver)
//   trigger8  a receive trigger of 8 bytes, or 4 character times after the
//             last byte with fewer pending (a 16550's character time-out)
//   usb1ms    at every 1 ms boundary, what arrived by then (a USB adapter's
//             frame)
// The arrival times stay the line's times whatever the model; only the
// handing over moves, so a far program's turnaround starts later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

namespace vorbex::nullmodem {

enum class DeliveryModel { kFifo, kByte, kTrigger8, kUsb1ms };

std::optional<DeliveryModel> DeliveryModelNamed(std::string_view name);

// Arrival time in nanoseconds, byte.
using ByteQueue = std::deque<std::pair<std::uint64_t, std::uint8_t>>;

struct Handover {
  std::uint64_t atNanos;
  // The far program may be waiting for these bytes (the end of a run, a
  // reply's bytes), so the cable should not be late for them.
  bool onTime;
};

class Delivery {
 public:
  Delivery(DeliveryModel model, std::uint32_t baud);

  // How many of the bytes queued from index `from` on are handed over by `now`.
  std::size_t HandedOverBy(const ByteQueue& queue, std::size_t from, std::uint64_t now) const;
  // When the next of them is handed over; `from` must be inside the queue.
  Handover Next(const ByteQueue& queue, std::size_t from) const;

 private:
  struct Group {
    std::uint64_t atNanos;
    std::size_t end;  // one past its last byte
  };
  // The first handover of the bytes from `from` on, in the models that hand
  // over in groups (all but fifo).
  Group FirstGroup(const ByteQueue& queue, std::size_t from) const;
  Handover NextFifoBatch(const ByteQueue& queue, std::size_t from) const;

  DeliveryModel model_;
  std::uint64_t characterNanos_;
};

}  // namespace vorbex::nullmodem
