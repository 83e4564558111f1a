// The far side's optional event log for tests: one line per event, the
// milliseconds since the process started, a blank, then the event's text.
// Each line is flushed at once, so a log read after the process ended (or
// was killed) holds everything up to that moment. Without a file, notes go
// nowhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorbex::dospeer {

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // False when the file cannot be created.
  bool Open(const std::string& path);
  bool Enabled() const { return file_ != nullptr; }
  void Note(const std::string& text);

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t startNanos_ = 0;
};

}  // namespace vorbex::dospeer
