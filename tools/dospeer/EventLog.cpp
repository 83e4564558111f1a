/*
 * Writes event lines stamped with the milliseconds since Open; notes made before a successful Open
 * are dropped.
 */
#include "tools/dospeer/EventLog.h"

#include "tools/dospeer/Clock.h"

namespace vorbex::dospeer {

EventLog::~EventLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool EventLog::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "w");
  startNanos_ = MonotonicNanos();
  return file_ != nullptr;
}

void EventLog::Note(const std::string& text) {
  if (file_ == nullptr) return;
  // Whole milliseconds, rounded down: 1,999,999 ns gives 1.
  const std::uint64_t elapsedMs = (MonotonicNanos() - startNanos_) / kNanosPerMilli;
  std::fprintf(file_, "%llu %s\n", static_cast<unsigned long long>(elapsedMs), text.c_str());
  std::fflush(file_);
}

}  // namespace vorbex::dospeer
