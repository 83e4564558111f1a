// The disk of the tests' environments: real files, written and flushed as
// on the host, but a disk that may fill up at a byte count of the test's
// choosing, and whose flushes a test may watch.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace vorbex::sim {

class TestDisk {
 public:
  // While a budget is set, the writes of all files together put at most
  // that many more bytes on the disk: a write that would go past it writes
  // what fits, and the next one fails as a full disk does (ENOSPC).
  // std::nullopt removes the limit.
  void LimitWrites(std::optional<std::size_t> bytesLeft) { bytesLeft_ = bytesLeft; }
  // Called with each descriptor the program has the disk flush (a file's,
  // then its folder's); empty for none.
  void ObserveFlushes(std::function<void(int descriptor)> observer) {
    observer_ = std::move(observer);
  }

  // As write(2) and fsync(2): the host's own calls (platform/HostDisk.h).
  ssize_t Write(int descriptor, const std::uint8_t* bytes, std::size_t count);
  int Sync(int descriptor);

 private:
  std::optional<std::size_t> bytesLeft_;
  std::function<void(int)> observer_;
};

}  // namespace vorbex::sim
