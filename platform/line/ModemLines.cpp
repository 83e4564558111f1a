#include "platform/line/ModemLines.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace vorbex::platform::line {

bool DeviceModemLines::ReadLines(int& lines) { return ::ioctl(fd_, TIOCMGET, &lines) == 0; }

bool DeviceModemLines::ReadCounters(ModemCounters& counters) {
  serial_icounter_struct icount{};
  if (::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return false;
  counters = ModemCounters{icount.dcd, icount.cts, icount.dsr, icount.rng};
  return true;
}

ModemLineState::ModemLineState(ModemLineSource& source, std::uint64_t now) : source_(source) {
  // The counters first: a change between the two reads then shows as a
  // moved counter at the next look.
  hasCounters_ = source_.ReadCounters(counters_);
  countersReadAtMicros_ = now;
  ReadLines(now);
}

void ModemLineState::ReadLines(std::uint64_t now) {
  if (!source_.ReadLines(lines_)) lines_ = 0;
  linesReadAtMicros_ = now;
}

int ModemLineState::Lines(std::uint64_t now) {
  if (!hasCounters_) {
    if (now - linesReadAtMicros_ >= kFallbackMaxAgeMicros) ReadLines(now);
    return lines_;
  }
  if (!countersStale_ && now - countersReadAtMicros_ < kCounterMaxAgeMicros) return lines_;
  countersStale_ = false;
  countersReadAtMicros_ = now;
  ModemCounters seen;
  if (!source_.ReadCounters(seen)) {
    // The driver stopped counting: fall back to reading the lines.
    hasCounters_ = false;
    ReadLines(now);
  } else if (seen != counters_) {
    counters_ = seen;
    ReadLines(now);
  }
  return lines_;
}

}  // namespace vorbex::platform::line
