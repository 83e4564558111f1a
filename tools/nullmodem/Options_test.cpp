/*
 * Checks the command line by handing argument lists straight to ParseOptions and looking at the
 * request, the options and the error that come back. Tables of cases cover the precedence of help
 * and version, the pairs of options that need or exclude each other, and the values just outside
 * the limits. One long command line checks that values reach their own fields, and the last test
 * measures the help text itself.
 */
#include "tools/nullmodem/Options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vorbex::nullmodem {
namespace {

// The error must stay empty in every case, even after "--baud 0" or "--bogus", because the scan
// for these two requests returns before any option is checked.
TEST(NullmodemOptions, HelpAndVersionWinOverEverythingElse) {
  const struct {
    std::vector<std::string> arguments;
    Request request;
  } cases[] = {
      {{"--help"}, Request::kShowHelp},
      {{"--version"}, Request::kShowVersion},
      {{"--baud", "0", "--help"}, Request::kShowHelp},  // a wrong option before it
      {{"--bogus", "--version"}, Request::kShowVersion},
      {{"--baud", "9600"}, Request::kRunCable},
  };
  for (const auto& c : cases) {
    const ParseResult parsed = ParseOptions(c.arguments);
    // The first argument labels a failure, so a case needs at least one: front() on an empty
    // vector is undefined.
    EXPECT_EQ(parsed.request, c.request) << c.arguments.front();
    EXPECT_TRUE(parsed.error.empty()) << c.arguments.front();
  }
}

// Nearly every value differs from its default, so an option that is parsed but never stored shows
// up. --hangup-after-ms has to be left out, as it excludes --hangup-after-bytes.
TEST(NullmodemOptions, ReadsEveryOption) {
  const ParseResult parsed = ParseOptions({"--baud",
                                           "9600",
                                           "--latency-ms",
                                           "20",
                                           "--bit-error-rate",
                                           "1e-4",
                                           "--seed",
                                           "7",
                                           "--hangup-after-bytes",
                                           "100",
                                           "--stall-after-bytes",
                                           "3000",
                                           "--stall-every-bytes",
                                           "8192",
                                           "--stall-ms",
                                           "1500",
                                           "--duration-s",
                                           "5",
                                           "--delivery",
                                           "trigger8",
                                           "--link",
                                           "a",
                                           "b",
                                           "--replace-links",
                                           "--stats",
                                           "s.json"});
  // Stops the test here on a parse error, since the next line dereferences the optional.
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.delivery, DeliveryModel::kTrigger8);
  EXPECT_EQ(o.baud, 9600u);
  EXPECT_EQ(o.latencyMs, 20u);
  EXPECT_DOUBLE_EQ(o.bitErrorRate, 1e-4);
  EXPECT_EQ(o.seed, 7u);
  // Comparing an optional with a plain number also checks that it is set, as an empty one equals
  // no number.
  EXPECT_EQ(o.hangupAfterBytes, 100u);
  EXPECT_FALSE(o.hangupAfterMs);
  EXPECT_EQ(o.stallAfterBytes, 3000u);
  EXPECT_EQ(o.stallEveryBytes, 8192u);
  EXPECT_EQ(o.stallMs, 1500u);
  EXPECT_EQ(o.durationS, 5u);
  EXPECT_EQ(o.linkA, "a");
  EXPECT_EQ(o.linkB, "b");
  EXPECT_TRUE(o.replaceLinks);
  EXPECT_EQ(o.statsFile, "s.json");
}

// The accepted cases sit at the edges: a count of 0 is still a count for --stall-after-bytes, and
// 1 and 60000 are the shortest and longest stall.
TEST(NullmodemOptions, AStallNeedsItsLengthAndACount) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--stall-after-bytes", "0", "--stall-ms", "1"},
           {"--stall-every-bytes", "2048", "--stall-ms", "60000"},
       }) {
    const ParseResult parsed = ParseOptions(arguments);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_NE(parsed.options->stallMs, 0u);
  }
  // An empty command line is valid and leaves stalls off, with neither length nor count.
  const ParseResult none = ParseOptions({});
  ASSERT_TRUE(none.options);
  EXPECT_FALSE(none.options->stallAfterBytes || none.options->stallEveryBytes);
  EXPECT_EQ(none.options->stallMs, 0u);
}

// Each case must give both no options and a message, since Main prints that message after the
// program's name. Some fail on a single value, such as 4000001, one above the highest rate; others
// have good values and fail only in the checks after the walk, such as --stall-ms without a count.
TEST(NullmodemOptions, RefusesWrongValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--baud", "0"},
      {"--baud", "4000001"},
      {"--baud"},
      {"--latency-ms", "60001"},
      {"--bit-error-rate", "1.5"},
      {"--bit-error-rate", "0.1"},  // without --seed
      {"--hangup-after-ms", "1", "--hangup-after-bytes", "1"},
      {"--link", "a"},
      {"--stall-after-bytes", "100"},  // without --stall-ms
      {"--stall-ms", "1000"},          // without a count
      {"--stall-every-bytes", "0", "--stall-ms", "1000"},
      {"--stall-after-bytes", "100", "--stall-ms", "0"},
      {"--stall-after-bytes", "100", "--stall-ms", "60001"},
      {"--stats", ""},
      {"--delivery", "usb"},
      {"--delivery"},
      {"--fast"},
  };
  for (const auto& arguments : cases) {
    const ParseResult parsed = ParseOptions(arguments);
    EXPECT_FALSE(parsed.options) << arguments.front();
    EXPECT_FALSE(parsed.error.empty()) << arguments.front();
  }
}

}  // namespace
TEST(NullmodemOptions, HelpFitsEightyColumns) {
  // Joined in the order Main prints them.
  std::istringstream text(std::string(kUsage) + kOptionHelp);
  // getline drops the newline, so size() is the printed width of a line of plain ASCII.
  for (std::string line; std::getline(text, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace vorbex::nullmodem
