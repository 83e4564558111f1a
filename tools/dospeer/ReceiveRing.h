// The receive ring of an old PC's serial driver: a fixed number of slots
// that the line fills and the engines empty, oldest byte first. A full ring
// takes nothing more; the line layer then leaves the bytes in the device,
// where they wait without loss.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorbex::dospeer {

class ReceiveRing {
 public:
  static constexpr std::size_t kSlots = 5120;

  bool Empty() const { return count_ == 0; }
  std::size_t Count() const { return count_; }
  std::size_t Room() const { return kSlots - count_; }

  // False when the ring is full.
  bool Put(std::uint8_t byte) {
    if (count_ == kSlots) return false;
    slots_[head_] = byte;
    head_ = (head_ + 1) % kSlots;
    ++count_;
    return true;
  }
  // Only to be called on a ring that is not empty.
  std::uint8_t Take() {
    const std::uint8_t byte = slots_[tail_];
    tail_ = (tail_ + 1) % kSlots;
    --count_;
    return byte;
  }
  void Clear() { head_ = tail_ = count_ = 0; }

 private:
  std::array<std::uint8_t, kSlots> slots_{};
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vorbex::dospeer
