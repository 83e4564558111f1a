#include "protocol/EotPair.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/WireFormat.h"

namespace vorbex::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  std::size_t strayBefore;
  bool afterRefusal;
  Bytes after;
  EotPairMeaning meaning;
};

// What follows the pair, and what came before it, decide: the untouched
// end run ends at once; one touched by a byte or two of noise is asked
// about; a cancel pair is honoured; anything longer or more foreign is a
// block's data.
TEST(EotPair, MeaningFollowsWhatSurroundsThePair) {
  const std::vector<Case> cases = {
      {"the rest of the end run", 0, false, Bytes(8, EOT), EotPairMeaning::End},
      {"the last pair alone", 0, false, {}, EotPairMeaning::End},
      {"one bit off", 0, false, {EOT, 0x05, EOT, 0x0C}, EotPairMeaning::End},
      {"a stray byte before", 1, false, Bytes(8, EOT), EotPairMeaning::PossibleEnd},
      {"two bits off", 0, false, {EOT, 0x07, EOT, EOT, EOT, EOT}, EotPairMeaning::PossibleEnd},
      {"one byte too many", 0, false, Bytes(9, EOT), EotPairMeaning::PossibleEnd},
      {"far too many", 0, false, Bytes(11, EOT), EotPairMeaning::Data},
      {"three stray bytes", 3, false, Bytes(8, EOT), EotPairMeaning::Data},
      {"data after", 0, false, {'d', 'a', 't', 'a'}, EotPairMeaning::Data},
      {"after a refused block", 0, true, Bytes(8, EOT), EotPairMeaning::Data},
      {"a cancel run after", 0, false, {EOT, EOT, CAN, CAN, CAN}, EotPairMeaning::Cancel},
      {"a cancel pair in data", 5, true, {'x', CAN, CAN, 'y'}, EotPairMeaning::Cancel},
      {"a lone CAN", 0, false, {EOT, CAN, EOT}, EotPairMeaning::PossibleEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeEotPair({c.strayBefore, c.afterRefusal, c.after}), c.meaning);
  }
}

}  // namespace
}  // namespace vorbex::protocol
