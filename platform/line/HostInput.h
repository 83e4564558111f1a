// Input from a host descriptor, read in chunks and handed to the UART as it
// has room.
//
// Each read() takes whatever the device has (up to a few KiB) into this
// buffer, which counts as the host's buffer: bytes wait here while the UART
// is full and nothing is lost. When the buffer is empty a new read() is
// tried only when it could find something new: right after a wait (the
// wait may have ended because bytes came), or once kRetryMicros have passed
// since the last try. So a program that polls a status register in a tight
// loop does not make a system call per register access, and a byte still
// reaches the UART within kRetryMicros of reaching the host. The backend
// passes the time in: the environment's clock as read at the machine's
// last service, so that a register access costs no extra clock reading.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorbex::platform::line {

class HostInput {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::uint64_t kRetryMicros = 50;

  bool Empty() const { return start_ == end_; }
  std::size_t Size() const { return end_ - start_; }
  // The bytes not yet taken, oldest first.
  std::span<const std::uint8_t> Buffered() const {
    return std::span<const std::uint8_t>(bytes_.data() + start_, end_ - start_);
  }
  // Copies buffered bytes into `into`; returns how many.
  std::size_t Take(std::span<std::uint8_t> into);
  // Whether a read() of the empty buffer is worth trying now.
  bool ReadDue(std::uint64_t nowMicros) const {
    return lookNow_ || nowMicros - lastTryAtMicros_ >= kRetryMicros;
  }
  // A wait has ended early: the next ReadDue is true.
  void LookNow() { lookNow_ = true; }
  // A wait on the descriptor ran out at `nowMicros` without it getting ready:
  // that counts as a read that found nothing.
  void NoteQuiet(std::uint64_t nowMicros) {
    lookNow_ = false;
    lastTryAtMicros_ = nowMicros;
  }
  // Reads once from `fd` into the buffer, which must be empty; returns what
  // read() did (bytes, 0 at end of input, -1 with errno). POSIX hosts only
  // (HostInputRead.cpp).
  ssize_t Refill(int fd, std::uint64_t nowMicros);
  // The same through `read(into, count)`, which returns as read() does.
  template <typename Read>
  ssize_t RefillWith(Read read, std::uint64_t nowMicros) {
    lookNow_ = false;
    lastTryAtMicros_ = nowMicros;
    // Appends after what is still buffered, so nothing is ever overwritten
    // (the buffer is empty whenever the backends call this, except for the
    // last reads after a failed send).
    const ssize_t got = read(bytes_.data() + end_, bytes_.size() - end_);
    if (got > 0) end_ += static_cast<std::size_t>(got);
    return got;
  }

 private:
  std::array<std::uint8_t, kCapacity> bytes_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool lookNow_ = true;
  std::uint64_t lastTryAtMicros_ = 0;
};

}  // namespace vorbex::platform::line
