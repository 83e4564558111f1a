/*
 * Drives a terminal device as a paced transmitter with a receive ring. Input is gathered on the
 * caller's thread by Receive, which polls the device and fills the ring; pauses, paced sends and
 * timed reads reach it through WaitUntil, so bytes keep coming in while output waits. Once hungUp_
 * is set it stays set: writes then drop their bytes, while pauses still last their full time.
 */
#include "tools/dospeer/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/line/LineSpeed.h"
#include "tools/dospeer/Clock.h"

namespace vorbex::dospeer {

namespace {

timespec TimespecOf(std::uint64_t nanos) {
  return {static_cast<time_t>(nanos / 1'000'000'000u), static_cast<long>(nanos % 1'000'000'000u)};
}

// A signal may end the sleep early; WaitUntil reads the clock again and sleeps for the rest.
void Sleep(std::uint64_t nanos) {
  const timespec pause = TimespecOf(nanos);
  clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

// Raw bytes both ways, no modem-line hang-up on close; the speed, which
// the cable set, is left as it is.
bool SetRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

std::unique_ptr<SerialLine> SerialLine::Open(const std::string& device,
                                             std::optional<std::uint32_t> baud,
                                             std::string& error) {
  // Non-blocking, so that a full output lets Write go on receiving instead of stopping the input
  // as well.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = device + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!SetRaw(fd)) {
    error = device + ": not a terminal: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  const std::uint32_t rate = baud ? *baud : platform::line::ReadLineSpeed(fd);
  if (rate == 0) {
    error = device + ": no line speed to pace at (give --baud)";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SerialLine>(new SerialLine(fd, rate));
}

SerialLine::SerialLine(int fd, std::uint32_t baud) : fd_(fd), baud_(baud), pacer_(baud) {}

SerialLine::~SerialLine() { ::close(fd_); }

void SerialLine::Receive(std::uint64_t waitNanos) {
  // With no room, a read of 0 bytes would return 0 and pass for a hang-up, and waiting input would
  // end the poll at once; sleeping instead keeps the pause going.
  if (hungUp_ || ring_.Room() == 0) {
    if (waitNanos > 0) Sleep(waitNanos);
    return;
  }
  pollfd device{fd_, POLLIN, 0};
  const timespec wait = TimespecOf(waitNanos);
  if (ppoll(&device, 1, &wait, nullptr) <= 0) return;
  // Input is tested before the hang-up flags, so bytes that arrived ahead of the hang-up are still
  // read.
  if (device.revents & POLLIN) {
    std::uint8_t bytes[512];
    const ssize_t got = ::read(fd_, bytes, std::min(sizeof bytes, ring_.Room()));
    if (got > 0) {
      for (ssize_t i = 0; i < got; ++i) ring_.Put(bytes[i]);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      hungUp_ = true;
    }
  } else if (device.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    hungUp_ = true;
  }
}

void SerialLine::WaitUntil(std::uint64_t deadlineNanos) {
  // Even a deadline already past takes in what the device holds.
  Receive(0);
  for (std::uint64_t now = MonotonicNanos(); now < deadlineNanos; now = MonotonicNanos()) {
    Receive(deadlineNanos - now);
  }
}

void SerialLine::Write(std::uint8_t byte) {
  while (!hungUp_) {
    const ssize_t written = ::write(fd_, &byte, 1);
    if (written == 1) return;
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      // The device takes nothing now (its output is full): the transmitter
      // stays busy, as one held by the modem would.
      Receive(kNanosPerMilli);
      continue;
    }
    hungUp_ = true;
  }
}

bool SerialLine::CarrierPresent() {
  Receive(0);
  return !hungUp_;
}

bool SerialLine::RxPending() {
  Receive(0);
  return !ring_.Empty();
}

std::uint8_t SerialLine::TakeByte() { return ring_.Take(); }

void SerialLine::FlushReceive() {
  Receive(0);
  ring_.Clear();
}

std::uint8_t SerialLine::ReadByteTimed(std::uint16_t timeoutMs) {
  std::uint16_t misses = 0;
  while (true) {
    if (RxPending()) return TakeByte();
    DelayMs(1);
    ++misses;
    // A time-out of 20 allows 21 pauses. A byte that arrives in the last one stays in the ring for
    // the next call.
    if (misses > timeoutMs) return 0;
    if (!CarrierPresent()) return 0;
  }
}

std::uint16_t SerialLine::ReadWordTimed(std::uint16_t timeoutMs) {
  return ReadByteTimed(timeoutMs);
}

void SerialLine::SendRepeated(std::uint8_t byte, std::uint16_t count) {
  if (!CarrierPresent()) return;
  for (std::uint16_t i = 0; i < count; ++i) PutByte(byte);
}

void SerialLine::SendByte(std::uint8_t byte) { SendRepeated(byte, 1); }

void SerialLine::PutByte(std::uint8_t byte) {
  WaitUntil(pacer_.NextStartNanos());
  Write(byte);
  // The time is taken after the write, so a long wait for a full device starts the schedule again.
  pacer_.Sent(MonotonicNanos());
}

void SerialLine::DelayMs(std::uint32_t ms) {
  // The product is made in 64 bits, as 32 would overflow from 4295 ms on.
  WaitUntil(MonotonicNanos() + static_cast<std::uint64_t>(ms) * kNanosPerMilli);
}

void SerialLine::AwaitByte() {
  if (!RxPending()) Receive(kNanosPerMilli);
}

}  // namespace vorbex::dospeer
