#include "tools/dospeer/Synchronise.h"

#include <cstdint>
#include <string>

#include "tools/dospeer/WireFormat.h"

namespace vorbex::dospeer {

namespace {
constexpr int kMostTries = 60;
// The time-out of each read: the sender waits a little longer than the
// receiver, so that two ends that keep missing each other drift apart.
constexpr std::uint16_t kSenderReplyWaitMs = 1100;
constexpr std::uint16_t kReceiverReplyWaitMs = 900;
constexpr std::uint32_t kSettleMs = 100;
}  // namespace

bool Synchronise(SerialLine& line, bool isSending, EventLog& log) {
  line.FlushReceive();
  line.DelayMs(kSettleMs);
  bool done = false;
  bool synchronised = false;
  int tryCount = 0;
  while (!done) {
    line.SendRepeated(ENQ, 2);
    ++tryCount;
    const std::uint16_t replyWait = isSending ? kSenderReplyWaitMs : kReceiverReplyWaitMs;
    const std::uint8_t first = line.ReadByteTimed(replyWait);
    if (first == ENQ) {
      if (line.ReadByteTimed(replyWait) == ENQ) {
        line.SendRepeated(ENQ, 2);
        done = synchronised = true;
      }
    } else if (first == CAN) {
      if (line.ReadByteTimed(replyWait) == CAN) done = true;
    } else if (first == 0) {
      line.DelayMs(replyWait);
    }
    if (!line.CarrierPresent()) {
      done = true;
      synchronised = false;
    }
    if (tryCount == kMostTries && !done) done = true;
  }
  log.Note(synchronised ? "synchronised after " + std::to_string(tryCount) + " tries"
                        : "not synchronised after " + std::to_string(tryCount) + " tries");
  return synchronised;
}

}  // namespace vorbex::dospeer
