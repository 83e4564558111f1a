/*
 * Checks the zero padding of digit groups, then the timestamp as read from a simulated clock. Each
 * TimestampCase supplies a start time and the exact text expected for it.
 */
#include "record/TextFormat.h"

#include <gtest/gtest.h>

#include "testing/SimulatedRun.h"

namespace vorbex {
namespace {

TEST(TextFormat, DigitGroupsKeepLeadingZeros) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(99), "99");
  EXPECT_EQ(FourDigits(1992), "1992");
  EXPECT_EQ(FourDigits(5), "0005");
  EXPECT_EQ(FourDigits(2000), "2000");
}

struct TimestampCase {
  int year, month, day, hour, minute;
  const char* expected;
};

class Timestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(Timestamp, ShowsTwelveHourClockWithNoonAndMidnightAsZero) {
  const TimestampCase& c = GetParam();
  testing::SimulatedRun sim;
  platform::LocalClock start;
  start.year = c.year;
  start.month = c.month;
  start.day = c.day;
  start.hour = c.hour;
  start.minute = c.minute;
  start.second = 42;  // seconds are never shown
  // Must agree with the fields above: 14:05:42 is 50742 seconds, or 50742000000 microseconds. That
  // exceeds 32 bits, so the cast comes before the multiplication.
  start.microsSinceMidnight =
      static_cast<std::uint64_t>((c.hour * 60 + c.minute) * 60 + start.second) * 1000000u;
  sim.SetLocalStart(start);
  EXPECT_EQ(FormatTimestamp(), c.expected);
}

// The cases cover both sides of noon, the hour after midnight, single-digit days and a leap day.
INSTANTIATE_TEST_SUITE_P(
    Clock, Timestamp,
    ::testing::Values(TimestampCase{1992, 3, 18, 14, 5, "Mar 18,1992 02:05 PM"},
                      TimestampCase{2000, 1, 1, 0, 7, "Jan 01,2000 00:07 AM"},
                      TimestampCase{1992, 3, 8, 12, 30, "Mar 08,1992 00:30 PM"},
                      TimestampCase{1993, 12, 3, 0, 5, "Dec 03,1993 00:05 AM"},
                      TimestampCase{1999, 7, 31, 11, 59, "Jul 31,1999 11:59 AM"},
                      TimestampCase{2024, 2, 29, 23, 0, "Feb 29,2024 11:00 PM"}),
    [](const ::testing::TestParamInfo<TimestampCase>& stamp) {
      // Test names may hold only letters, digits and underscores and must differ, so the time is
      // joined with an 'h': the first case becomes 1992_3_18_14h5.
      const TimestampCase& at = stamp.param;
      return std::to_string(at.year) + "_" + std::to_string(at.month) + "_" +
             std::to_string(at.day) + "_" + std::to_string(at.hour) + "h" +
             std::to_string(at.minute);
    });

}  // namespace
}  // namespace vorbex
