// The modem input lines of a serial port whose driver keeps no change
// counters, read in a thread of their own.
//
// Such a driver answers only TIOCMGET, and on a USB adapter each answer is
// a round trip of about a millisecond. Read from the program's own thread
// every few milliseconds, those round trips would stop its byte loop for a
// tenth of the time. Here a thread reads the lines every `periodMicros` and
// the program only looks at the last answer: a lost carrier or a CTS drop
// still shows within a period and a read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/line/ModemLines.h"

namespace vorbex::platform::line {

class ModemLinePoller {
 public:
  // Reads the lines once before it returns, so that Lines() is current
  // from the start.
  ModemLinePoller(ModemLineSource& source, std::chrono::microseconds period);
  ~ModemLinePoller();
  ModemLinePoller(const ModemLinePoller&) = delete;
  ModemLinePoller& operator=(const ModemLinePoller&) = delete;

  // The TIOCM_* bits of the last read (0 when it failed).
  int Lines() const { return lines_.load(std::memory_order_relaxed); }

 private:
  void ReadOnce();
  void Run();

  ModemLineSource& source_;
  std::chrono::microseconds period_;
  std::atomic<int> lines_{0};
  std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vorbex::platform::line
