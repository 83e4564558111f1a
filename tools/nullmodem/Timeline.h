// What the cable saw of one direction, one entry per system call, for the
// benchmark's turnaround figures: when a program's bytes reached the cable
// (each read of the sending side's master) and when they were handed to
// the far program (each write), with the time the last of them was due
// there. The entries stay in memory and are written out with the cable's
// statistics; nothing is added to the path of each byte. A run longer
// than the limit keeps its first entries and counts the rest as dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorbex::nullmodem {

struct TimelineEntry {
  std::uint64_t atNanos = 0;   // when the cable read or wrote them
  std::uint64_t dueNanos = 0;  // handed over: when the last of them was due; taken: 0
  std::uint64_t bytes = 0;
};

class Timeline {
 public:
  static constexpr std::size_t kEntryLimit = std::size_t{1} << 21;

  explicit Timeline(bool recording, std::size_t entryLimit = kEntryLimit)
      : recording_(recording), entryLimit_(entryLimit) {}

  void Taken(std::uint64_t atNanos, std::size_t bytes) { Add(taken_, {atNanos, 0, bytes}); }
  void HandedOver(std::uint64_t atNanos, std::size_t bytes, std::uint64_t lastDueNanos) {
    Add(handedOver_, {atNanos, lastDueNanos, bytes});
  }

  // As a JSON object's members: "taken": [[at, bytes], ...], "handed_over":
  // [[at, bytes, due], ...], "dropped": N.
  void WriteJsonMembers(std::FILE* file) const;

  const std::vector<TimelineEntry>& TakenEntries() const { return taken_; }
  const std::vector<TimelineEntry>& HandedOverEntries() const { return handedOver_; }
  std::uint64_t Dropped() const { return dropped_; }

 private:
  void Add(std::vector<TimelineEntry>& entries, const TimelineEntry& entry) {
    if (!recording_) return;
    if (entries.size() < entryLimit_) {
      entries.push_back(entry);
    } else {
      ++dropped_;
    }
  }

  bool recording_;
  std::size_t entryLimit_;
  std::vector<TimelineEntry> taken_;
  std::vector<TimelineEntry> handedOver_;
  std::uint64_t dropped_ = 0;
};

}  // namespace vorbex::nullmodem
