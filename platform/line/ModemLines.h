// The modem input lines of a real serial port, kept current without a
// device round trip per look.
//
// On common USB adapters each TIOCMGET is a USB round trip of about a
// millisecond, and the program looks at DCD and CTS around every byte. The
// kernel counts every change of DCD, CTS, DSR and RI (TIOCGICOUNT) in its
// own memory, so the lines are read only when a counter has moved since the
// last look; the counters are looked at most every kCounterMaxAgeMicros and
// after every wait. A driver without the counters gets a TIOCMGET at most
// every kFallbackMaxAgeMicros: a lost carrier or a CTS drop still shows
// within a few milliseconds.
#pragma once

#include <cstdint>

namespace vorbex::platform::line {

struct ModemCounters {
  int dcd = 0;
  int cts = 0;
  int dsr = 0;
  int ring = 0;
  friend bool operator==(const ModemCounters&, const ModemCounters&) = default;
};

// Where the lines come from: the device's ioctls, or a test double.
class ModemLineSource {
 public:
  virtual ~ModemLineSource() = default;
  // The TIOCM_* bits; false when they cannot be read.
  virtual bool ReadLines(int& lines) = 0;
  // The change counters; false when the driver has none.
  virtual bool ReadCounters(ModemCounters& counters) = 0;
};

// The ioctls on a tty descriptor.
class DeviceModemLines final : public ModemLineSource {
 public:
  explicit DeviceModemLines(int fd) : fd_(fd) {}
  bool ReadLines(int& lines) override;
  bool ReadCounters(ModemCounters& counters) override;

 private:
  int fd_;
};

class ModemLineState {
 public:
  static constexpr std::uint64_t kCounterMaxAgeMicros = 150;
  static constexpr std::uint64_t kFallbackMaxAgeMicros = 5000;

  // Reads the counters and the lines once, at `now`.
  ModemLineState(ModemLineSource& source, std::uint64_t now);
  // The TIOCM_* bits as of `now` (0 when they cannot be read).
  int Lines(std::uint64_t now);
  // A wait has ended: the next look reads the counters at once.
  void NoteWait() { countersStale_ = true; }
  bool HasCounters() const { return hasCounters_; }

 private:
  void ReadLines(std::uint64_t now);

  ModemLineSource& source_;
  bool hasCounters_ = false;
  bool countersStale_ = false;
  ModemCounters counters_;
  std::uint64_t countersReadAtMicros_ = 0;
  int lines_ = 0;
  std::uint64_t linesReadAtMicros_ = 0;
};

}  // namespace vorbex::platform::line
