#include "tools/nullmodem/Delivery.h"

#include <algorithm>

#include "tools/nullmodem/Pacer.h"

namespace vorbex::nullmodem {

namespace {

// fifo: waking for every byte would cost both ends more than it gains at
// high rates (each pty write wakes the far program): due bytes go out in
// batches of up to a UART FIFO's worth, at the time the batch's last byte is
// due, and never more than the granularity after their own time. The last
// byte of a run (the end of a block) is therefore always on time, since a
// stop-and-wait protocol's every turnaround waits for it. A short run (a
// reply, whose first pair may be all the far program waits for) goes out
// byte by byte, each on time.
constexpr std::size_t kBatchBytes = 16;
constexpr std::size_t kShortRunBytes = 8;
constexpr std::uint64_t kWakeGranularityNanos = 2'000'000;

// trigger8: the receive FIFO's trigger level and its character time-out.
constexpr std::size_t kTriggerBytes = 8;
constexpr std::uint64_t kTimeoutCharacters = 4;

// usb1ms: the adapter's frame.
constexpr std::uint64_t kFrameNanos = 1'000'000;

}  // namespace

std::optional<DeliveryModel> DeliveryModelNamed(std::string_view name) {
  if (name == "fifo") return DeliveryModel::kFifo;
  if (name == "byte") return DeliveryModel::kByte;
  if (name == "trigger8") return DeliveryModel::kTrigger8;
  if (name == "usb1ms") return DeliveryModel::kUsb1ms;
  return std::nullopt;
}

Delivery::Delivery(DeliveryModel model, std::uint32_t baud)
    : model_(model), characterNanos_(kBitsPerCharacter * kNanosPerSecond / baud) {}

std::size_t Delivery::HandedOverBy(const ByteQueue& queue, std::size_t from,
                                   std::uint64_t now) const {
  std::size_t end = from;
  if (model_ == DeliveryModel::kFifo) {
    while (end < queue.size() && queue[end].first <= now) ++end;
    return end - from;
  }
  while (end < queue.size()) {
    const Group group = FirstGroup(queue, end);
    if (group.atNanos > now) break;
    end = group.end;
  }
  return end - from;
}

Handover Delivery::Next(const ByteQueue& queue, std::size_t from) const {
  if (model_ == DeliveryModel::kFifo) return NextFifoBatch(queue, from);
  const Group group = FirstGroup(queue, from);
  return {group.atNanos, group.end == queue.size()};
}

Delivery::Group Delivery::FirstGroup(const ByteQueue& queue, std::size_t from) const {
  switch (model_) {
    case DeliveryModel::kTrigger8: {
      // A byte that arrives within the time-out of its predecessor joins
      // the pending ones; the eighth fires the trigger.
      const std::uint64_t timeout = kTimeoutCharacters * characterNanos_;
      std::size_t last = from;
      for (; last + 1 < queue.size() && last + 1 < from + kTriggerBytes; ++last) {
        if (queue[last + 1].first > queue[last].first + timeout) break;
      }
      const bool triggered = last + 1 == from + kTriggerBytes;
      return {triggered ? queue[last].first : queue[last].first + timeout, last + 1};
    }
    case DeliveryModel::kUsb1ms: {
      const std::uint64_t boundary =
          (queue[from].first + kFrameNanos - 1) / kFrameNanos * kFrameNanos;
      std::size_t end = from + 1;
      while (end < queue.size() && queue[end].first <= boundary) ++end;
      return {boundary, end};
    }
    case DeliveryModel::kByte:
    case DeliveryModel::kFifo: break;
  }
  return {queue[from].first, from + 1};
}

Handover Delivery::NextFifoBatch(const ByteQueue& queue, std::size_t from) const {
  const std::size_t pending = queue.size() - from;
  const bool shortRun = pending < kShortRunBytes;
  const std::size_t batch = shortRun ? 1 : std::min(kBatchBytes, pending);
  const std::uint64_t batchDue = queue[from + batch - 1].first;
  const std::uint64_t due = std::min(batchDue, queue[from].first + kWakeGranularityNanos);
  return {due, due == batchDue && (shortRun || batch == pending)};
}

}  // namespace vorbex::nullmodem
