/*
 * Runs simulated time as a queue of timed events. WaitUntil jumps the clock to its deadline or the
 * next event, whichever comes first, and RunDue then runs what has come due. Keys sit in a queue
 * of their own, with an empty event to end a wait when a later one arrives.
 */
#include "platform/sim/SimEnvironment.h"

#include <algorithm>

#include "platform/Process.h"

namespace vorbex::sim {

namespace {

constexpr std::uint64_t kMicrosPerSecond = 1'000'000;
constexpr std::uint64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

platform::LocalClock DefaultLocalStart() {
  platform::LocalClock start;
  start.year = 1992;
  start.month = 3;
  start.day = 18;
  start.hour = 14;
  start.minute = 5;
  start.second = 0;
  start.microsSinceMidnight = (14 * 3600 + 5 * 60) * kMicrosPerSecond;
  return start;
}

platform::LocalClock LocalClockAfter(const platform::LocalClock& start, std::uint64_t micros) {
  // Only the sub-second part of microsSinceMidnight is added, as the rest is already in the hour,
  // minute and second. From 14:05:00, 36,000 seconds more give 86,700: one day over and 00:05:00.
  const std::uint64_t startOfDay =
      static_cast<std::uint64_t>(start.hour * 3600 + start.minute * 60 + start.second) *
          kMicrosPerSecond +
      start.microsSinceMidnight % kMicrosPerSecond;
  const std::uint64_t total = startOfDay + micros;
  platform::LocalClock now = start;
  now.microsSinceMidnight = total % kMicrosPerDay;
  const std::uint64_t seconds = now.microsSinceMidnight / kMicrosPerSecond;
  now.hour = static_cast<int>(seconds / 3600);
  now.minute = static_cast<int>(seconds / 60 % 60);
  now.second = static_cast<int>(seconds % 60);
  for (std::uint64_t days = total / kMicrosPerDay; days > 0; --days) {
    if (++now.day > DaysInMonth(now.year, now.month)) {
      now.day = 1;
      if (++now.month > 12) {
        now.month = 1;
        ++now.year;
      }
    }
  }
  return now;
}

void SimEnvironment::Schedule(std::uint64_t atMicros, std::function<void()> action) {
  // The running number keeps events of the same time in the order they were scheduled.
  events_.emplace(std::make_pair(atMicros, nextOrder_++), std::move(action));
}

void SimEnvironment::RunDue() {
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    // Taken out before it runs, since an action may schedule more; anything it adds for now runs
    // in this same loop.
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    if (action) action();
  }
}

void SimEnvironment::WaitUntil(std::uint64_t deadlineMicros) {
  // Overdue events run without moving the clock and end the wait early, so a caller cannot take
  // the deadline as reached.
  if (!events_.empty() && events_.begin()->first.first <= now_) {
    RunDue();
    return;
  }
  std::uint64_t target = deadlineMicros;
  if (!events_.empty()) target = std::min(target, events_.begin()->first.first);
  now_ = std::max(now_, target);
  RunDue();
}

bool SimEnvironment::KeyWaiting() { return !keys_.empty() && keys_.front().first <= now_; }

std::uint8_t SimEnvironment::TakeKey() {
  if (!KeyWaiting()) return 0;
  const std::uint8_t code = keys_.front().second;
  keys_.pop_front();
  return code;
}

void SimEnvironment::QueueKey(std::uint8_t code, std::uint64_t atMicros) {
  const std::uint64_t at = std::max(atMicros, now_);
  // Keys of equal time keep the order they were queued in, as upper_bound goes past them.
  auto position =
      std::upper_bound(keys_.begin(), keys_.end(), at,
                       [](std::uint64_t time, const auto& key) { return time < key.first; });
  keys_.insert(position, {at, code});
  if (at > now_) Schedule(at, nullptr);  // the key's arrival ends a wait
}

// Throws rather than exits, so the stack unwinds to a catcher.
void SimEnvironment::Terminate(int code) { throw platform::ProcessEnded{code}; }

}  // namespace vorbex::sim
