// What differs between a run on the host and a run in a test: time,
// sleeping, the local date and time, the keys, the disk, and how the
// process ends.
//
// The host environment sleeps on the watched host objects and standard
// input; the simulated one moves a virtual clock at once to the
// deadline or to the next scheduled event, so a long wait costs no real
// time and the same test gives the same bytes every time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorbex::platform {

// A host object whose readiness can end a wait: a file descriptor on Linux,
// a waitable handle (the event of an overlapped operation) on Windows.
using HostHandle = std::intptr_t;

// What a wait watches a host object for. A waitable handle has one signal,
// so on Windows any readiness but None watches it.
enum class Readiness : std::uint8_t { None = 0, Input = 1, Output = 2, InputOrOutput = 3 };
constexpr Readiness operator|(Readiness a, Readiness b) {
  return static_cast<Readiness>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool Includes(Readiness set, Readiness one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

struct LocalClock {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint64_t microsSinceMidnight = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;

  virtual std::uint64_t NowMicros() = 0;  // monotonic
  // Returns at the deadline, or earlier when a watched descriptor becomes
  // ready, a key arrives, or (simulated) a scheduled event falls due.
  virtual void WaitUntil(std::uint64_t deadlineMicros) = 0;
  // Host objects (serial lines, sockets) whose readiness ends a wait
  // early; Readiness::None stops watching.
  virtual void WatchDescriptor(HostHandle handle, Readiness events) = 0;
  virtual LocalClock LocalNow() = 0;

  virtual bool KeyWaiting() = 0;
  virtual std::uint8_t TakeKey() = 0;  // character code, or 0 then the scan code

  // The disk that file data goes to, as write(2) and fsync(2) have it: the
  // bytes written or -1, and 0 or -1, with errno set on failure. A test's
  // disk may fill up early or watch the flushes.
  virtual ssize_t WriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count) = 0;
  virtual int SyncToDisk(int fd) = 0;

  // Leaves the process with the code; on the host after restoring the
  // terminal, in tests by throwing ProcessEnded.
  [[noreturn]] virtual void Terminate(int code) = 0;
};

Environment& Env();
void InstallEnvironment(Environment* environment);  // not owned

}  // namespace vorbex::platform
