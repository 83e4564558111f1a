/*
 * Writes the recorded entries as members of a JSON object; the enclosing braces are left to the
 * caller.
 */
#include "tools/nullmodem/Timeline.h"

namespace vorbex::nullmodem {

namespace {

void WriteEntries(std::FILE* file, const std::vector<TimelineEntry>& entries, bool withDue) {
  // Empty before the first entry and a comma after it, so no comma trails and an empty list gives
  // [].
  const char* separator = "";
  for (const TimelineEntry& entry : entries) {
    if (withDue) {
      std::fprintf(file, "%s[%llu, %llu, %llu]", separator,
                   static_cast<unsigned long long>(entry.atNanos),
                   static_cast<unsigned long long>(entry.bytes),
                   static_cast<unsigned long long>(entry.dueNanos));
    } else {
      std::fprintf(file, "%s[%llu, %llu]", separator,
                   static_cast<unsigned long long>(entry.atNanos),
                   static_cast<unsigned long long>(entry.bytes));
    }
    separator = ", ";
  }
}

}  // namespace

void Timeline::WriteJsonMembers(std::FILE* file) const {
  std::fprintf(file, "\"taken\": [");
  WriteEntries(file, taken_, false);
  std::fprintf(file, "], \"handed_over\": [");
  // Only these entries have a meaningful due time, so only they are written with three numbers.
  WriteEntries(file, handedOver_, true);
  std::fprintf(file, "], \"dropped\": %llu", static_cast<unsigned long long>(dropped_));
}

}  // namespace vorbex::nullmodem
