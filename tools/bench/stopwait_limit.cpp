// The benchmark's yardstick: the fastest stop-and-wait pair a sleeping
// program can be on this machine and cable, and nothing more.
//   stopwait-limit receive|send DEVICE FILE_BYTES
// The two sides play the protocol's timing only: the sender writes a frame
// (2048 data bytes and 6 of framing; the last one shorter, as the file's
// last block is) and waits for the answer, the receiver reads the whole
// frame and writes a 4-byte answer. As in the protocol, the sender goes on
// at the answer's first pair; the second pair crosses the next frame. No
// CRC, no file, no screen. Every wait is poll() and read(), sleeping.
//
// The receiver writes one byte when it is ready, before which the sender
// puts nothing on the line, so the line span (from the sender's first byte)
// does not count the receiver's start. Exit code 0 when every frame was
// answered, 1 when the other side went silent for 10 s or the device
// failed, 2 for a wrong command line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t kBlockDataBytes = 2048;
constexpr std::size_t kFramingBytes = 6;
constexpr std::size_t kAnswerBytes = 4;
constexpr std::size_t kAnswerPairBytes = 2;
constexpr int kSilenceLimitMs = 10'000;
constexpr std::uint8_t kReady = 0x05;

std::size_t FrameBytes(std::uint64_t fileBytes, std::uint64_t frame) {
  const std::uint64_t left = fileBytes - frame * kBlockDataBytes;
  return kFramingBytes + static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockDataBytes));
}

// Reads until `wanted` bytes have come, sleeping in poll() between reads;
// false when the line stays silent or fails.
bool ReadExactly(int fd, std::uint8_t* into, std::size_t wanted) {
  for (std::size_t got = 0; got < wanted;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, kSilenceLimitMs) <= 0) return false;
    const ssize_t n = ::read(fd, into + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* from, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd, from + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Receive(int fd, std::uint64_t fileBytes, std::uint64_t frames) {
  std::array<std::uint8_t, kFramingBytes + kBlockDataBytes> frame{};
  const std::array<std::uint8_t, kAnswerBytes> answer{0x16, 0x16, 0x16, 0x16};
  if (!WriteAll(fd, &kReady, 1)) return false;
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (!ReadExactly(fd, frame.data(), FrameBytes(fileBytes, i))) return false;
    if (!WriteAll(fd, answer.data(), answer.size())) return false;
  }
  return true;
}

bool Send(int fd, std::uint64_t fileBytes, std::uint64_t frames) {
  std::array<std::uint8_t, kFramingBytes + kBlockDataBytes> frame{};
  frame.fill(0x5A);
  std::array<std::uint8_t, kAnswerBytes> answer{};
  if (!ReadExactly(fd, answer.data(), 1)) return false;
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (!WriteAll(fd, frame.data(), FrameBytes(fileBytes, i))) return false;
    // The pair left over from the previous answer first, then this one's first pair.
    const std::size_t wanted = (i == 0 ? 0 : kAnswerBytes - kAnswerPairBytes) + kAnswerPairBytes;
    if (!ReadExactly(fd, answer.data(), wanted)) return false;
  }
  return ReadExactly(fd, answer.data(), kAnswerBytes - kAnswerPairBytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view role = argc == 4 ? argv[1] : "";
  char* end = nullptr;
  const std::uint64_t fileBytes = argc == 4 ? std::strtoull(argv[3], &end, 10) : 0;
  if ((role != "receive" && role != "send") || end == nullptr || *end != '\0' || fileBytes == 0) {
    std::fprintf(stderr, "usage: stopwait-limit receive|send DEVICE FILE_BYTES\n");
    return 2;
  }
  const int fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "stopwait-limit: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const std::uint64_t frames = (fileBytes + kBlockDataBytes - 1) / kBlockDataBytes;
  const bool done =
      role == "receive" ? Receive(fd, fileBytes, frames) : Send(fd, fileBytes, frames);
  if (!done)
    std::fprintf(stderr, "stopwait-limit: the other side went silent or the line failed\n");
  ::close(fd);
  return done ? 0 : 1;
}
