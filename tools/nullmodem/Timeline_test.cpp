/*
 * Checks the written text against exact strings, and the entry limit by what is kept and counted.
 */
#include "tools/nullmodem/Timeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using vorbex::nullmodem::Timeline;

std::string Json(const Timeline& timeline) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file = ::open_memstream(&text, &size);
  timeline.WriteJsonMembers(file);
  // Closing comes before the read because open_memstream settles text and size only on a flush or
  // close. The buffer stays allocated afterwards and is the caller's to free.
  std::fclose(file);
  std::string json(text, size);
  std::free(text);
  return json;
}

TEST(NullmodemTimeline, WritesEachReadAndWriteInOrder) {
  Timeline timeline(true);
  timeline.Taken(100, 4);
  timeline.HandedOver(200, 1, 190);
  timeline.Taken(300, 2054);
  timeline.HandedOver(400, 3, 395);
  EXPECT_EQ(Json(timeline),
            "\"taken\": [[100, 4], [300, 2054]], \"handed_over\": [[200, 1, 190], [400, 3, 395]], "
            "\"dropped\": 0");
}

TEST(NullmodemTimeline, RecordsNothingUnlessAskedAndCountsWhatPassesTheLimit) {
  Timeline off(false);
  off.Taken(1, 1);
  off.HandedOver(2, 1, 2);
  EXPECT_EQ(Json(off), "\"taken\": [], \"handed_over\": [], \"dropped\": 0");

  Timeline full(true, 2);
  // The limit of 2 holds for each list separately while the dropped counter is shared: one of
  // three taken and two of four handed over make 3.
  for (std::uint64_t at = 1; at <= 3; ++at) full.Taken(at, 1);
  full.HandedOver(10, 1, 10);
  full.HandedOver(11, 1, 11);
  full.HandedOver(12, 1, 12);
  full.HandedOver(13, 1, 13);
  ASSERT_EQ(full.TakenEntries().size(), 2u);
  EXPECT_EQ(full.TakenEntries().back().atNanos, 2u) << "the first entries are kept";
  EXPECT_EQ(full.HandedOverEntries().size(), 2u);
  EXPECT_EQ(full.Dropped(), 3u);
}

}  // namespace
