/*
 * Reads the modem lines once in the constructing thread, then once a period in its own thread,
 * handing the bits over through an atomic until the destructor stops and joins that thread.
 */
#include "platform/line/ModemLinePoller.h"

namespace vorbex::platform::line {

ModemLinePoller::ModemLinePoller(ModemLineSource& source, std::chrono::microseconds period)
    : source_(source), period_(period) {
  ReadOnce();
  thread_ = std::thread([this] { Run(); });
}

ModemLinePoller::~ModemLinePoller() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_one();
  thread_.join();
}

void ModemLinePoller::ReadOnce() {
  int lines = 0;
  if (!source_.ReadLines(lines)) lines = 0;
  lines_.store(lines, std::memory_order_relaxed);
}

void ModemLinePoller::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopRequested_.wait_for(lock, period_, [this] { return stopping_; })) {
    // Unlocked during the read, so the destructor can set stopping_ meanwhile.
    lock.unlock();
    ReadOnce();
    lock.lock();
  }
}

}  // namespace vorbex::platform::line
