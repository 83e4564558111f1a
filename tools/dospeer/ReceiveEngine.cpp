/*
 * Receives a file block by block over the serial line. Each cycle hunts for a SYN pair and a
 * header, collects the data and gives a verdict: a block with the right CRC is acknowledged and
 * written, a wrong one is refused, and the next hunt looks for what the sender sends then. The
 * steps talk through shared members, chiefly headerValid_ and outcome_: receiveOver or lastBlock
 * ends the loop, and receiveAborted tells the caller that the file is not to be kept.
 */
#include "tools/dospeer/ReceiveEngine.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "tools/dospeer/WireFormat.h"

namespace vorbex::dospeer {

namespace {

constexpr std::uint16_t kHuntReadMs = 1000;
constexpr std::uint16_t kPairWaitMs = 20;
constexpr std::uint32_t kNoisePauseMs = 20;
constexpr std::uint32_t kProblemPauseMs = 50;
// Misses are counted afresh in each hunt and compared with >, so the no-receive signal goes out at
// miss 351 and the hunt gives up at miss 2001.
constexpr std::uint16_t kNoReceiveMisses = 350;
constexpr std::uint16_t kMostMisses = 2000;
constexpr std::uint16_t kBadHeaderNaks = 6;
constexpr std::uint16_t kNoReceiveBytes = 4;  // of NAK, then of SUB
constexpr std::uint16_t kRefusalSubs = 4;
constexpr std::uint16_t kHuntCancel = 10;
constexpr std::uint16_t kCycleEndCancel = 3;

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

class ReceiveEngine {
 public:
  ReceiveEngine(SerialLine& line, int fileFd, const ReceiveSettings& settings, EventLog& log)
      : line_(line), fileFd_(fileFd), settings_(settings), log_(log) {}

  ReceiveOutcome Run() {
    while (!outcome_.receiveOver && !outcome_.lastBlock) Cycle();
    if (outcome_.lastBlock) log_.Note("transfer log:  ** LastBlock Processed by RECV!");
    return outcome_;
  }

 private:
  void Cycle() {
    headerValid_ = false;
    Hunt();
    // Ctrl-X can be read in the same pass that found a good header; the abort then wins and the
    // data is not collected.
    if (headerValid_ && !outcome_.receiveAborted) {
      DataStep();
      if (AbortKeyRead()) Abort(kHuntCancel);
      Verdict();
      // DataStep returns without a word when the carrier drops; this is where that becomes an
      // aborted receive.
      if (!line_.CarrierPresent()) {
        outcome_.receiveOver = outcome_.receiveAborted = true;
        log_.Note("carrier lost");
      }
    }
    if (AbortKeyRead()) Abort(kCycleEndCancel);
  }

  void Hunt() {
    std::uint16_t idleCount = 0;
    bool noReceiveSent = false;
    PressKeyIfDue();
    do {
      const std::uint8_t replyByte = line_.ReadByteTimed(kHuntReadMs);
      if (replyByte == SYN) {
        if (line_.ReadByteTimed(kHuntReadMs) == SYN) ReadHeader(idleCount);
      } else if (replyByte == EOT) {
        // A lone EOT may be line noise, so only a pair ends the receive; one followed by anything
        // else counts as a miss. CAN below is treated alike.
        if (line_.ReadByteTimed(kPairWaitMs) == EOT) {
          outcome_.receiveOver = outcome_.lastBlock = true;
          log_.Note("transfer log:  ** RECV got EOT!");
        } else {
          ++idleCount;
        }
      } else if (replyByte == CAN) {
        if (line_.ReadByteTimed(kPairWaitMs) == CAN) {
          outcome_.receiveAborted = outcome_.receiveOver = true;
          log_.Note("transfer log:  ** Sender sent CAN!");
        } else {
          ++idleCount;
        }
      } else if (replyByte == 0) {
        ++idleCount;
      } else {
        ++idleCount;
        line_.DelayMs(kNoisePauseMs);
      }
      // Sent once per hunt. The count is not reset, so 1650 further misses lead to the timeout
      // below.
      if (!noReceiveSent && idleCount > kNoReceiveMisses) {
        line_.SendRepeated(NAK, kNoReceiveBytes);
        line_.SendRepeated(SUB, kNoReceiveBytes);
        line_.FlushReceive();
        noReceiveSent = true;
        log_.Note("no-receive signal sent");
        line_.DelayMs(kProblemPauseMs);
      }
      if (idleCount > kMostMisses) {
        outcome_.receiveOver = outcome_.receiveAborted = true;
        log_.Note("error log:  *** Recv Timeout! No Good Headers?");
      }
      if (AbortKeyRead()) Abort(kHuntCancel);
    } while (!headerValid_ && !outcome_.receiveOver);
  }

  // After a SYN pair: the length field and the CRC, low bytes first.
  void ReadHeader(std::uint16_t& idleCount) {
    std::array<std::uint16_t, 4> headerBytes{};
    for (auto& word : headerBytes) word = line_.ReadWordTimed(kHuntReadMs);
    // Bytes 199 and 0 give 0 * 256 + 199 = 199, which announces 200 data bytes.
    blockLength_ = static_cast<std::uint16_t>(headerBytes[1] * 256 + headerBytes[0]);
    receivedCrc_ = static_cast<std::uint16_t>(headerBytes[3] * 256 + headerBytes[2]);
    // DataStep has no bound of its own and relies on this limit for its index into blockBuffer_.
    // After a refusal headerValid_ stays false, so the hunt goes on.
    if (blockLength_ > kLargestLengthField) {
      line_.SendRepeated(NAK, kBadHeaderNaks);
      line_.FlushReceive();
      ++idleCount;
      log_.Note("bad header, length field " + std::to_string(blockLength_));
      line_.DelayMs(kProblemPauseMs);
      return;
    }
    headerValid_ = true;
  }

  // Exactly the length field plus one bytes, however long they take; only
  // a lost carrier ends it sooner.
  void DataStep() {
    std::size_t byteIndex = 0;
    while (true) {
      if (line_.RxPending()) {
        blockBuffer_[byteIndex++] = line_.TakeByte();
        // Tested after the increment, so a field of 199 returns with 200 bytes stored and a field
        // of 0 with one.
        if (byteIndex > blockLength_) return;
      } else {
        line_.AwaitByte();
      }
      if (!line_.CarrierPresent()) return;
    }
  }

  void Verdict() {
    const std::span<const std::uint8_t> block(blockBuffer_.data(), blockLength_ + 1u);
    // A refused block leaves blockNumber_ alone and writes nothing, so a repeat is judged under
    // the same number.
    if (Crc16Arc(block) != receivedCrc_) {
      line_.SendRepeated(SUB, kRefusalSubs);
      line_.FlushReceive();
      log_.Note("block " + std::to_string(blockNumber_) + " bad CRC");
      return;
    }
    // The acknowledgement goes out twice, before the block is written, so
    // that the sender's next block can come while the disk works.
    line_.SendRepeated(SYN, 2);
    if (settings_.accountMs > 0) line_.DelayMs(settings_.accountMs);
    line_.SendRepeated(SYN, 2);
    log_.Note("block " + std::to_string(blockNumber_) + " good, " + std::to_string(block.size()) +
              " bytes");
    ++blockNumber_;
    ++goodBlocks_;
    // The block is already acknowledged, so it cannot be refused any more; a failed write ends the
    // receive.
    if (!WriteAll(fileFd_, block)) {
      log_.Note(std::string("write failed: ") + std::strerror(errno));
      outcome_.receiveOver = outcome_.receiveAborted = true;
      return;
    }
    // A short block ends the file. A file that is an exact multiple of the full block has none,
    // and ends with the EOT pair that Hunt looks for.
    if (blockLength_ < kLargestLengthField) outcome_.lastBlock = true;
  }

  // The scripted keyboard: Ctrl-X is pressed once, as the hunt after the
  // given number of good blocks begins, so the hunt's own key test reads it.
  void PressKeyIfDue() {
    // A count of 0 presses the key at the first hunt.
    if (settings_.cancelAfterBlocks && !keyPressed_ &&
        goodBlocks_ >= *settings_.cancelAfterBlocks) {
      keyPressed_ = keyWaiting_ = true;
      log_.Note("Ctrl-X pressed");
    }
  }

  bool AbortKeyRead() {
    const bool read = keyWaiting_;
    keyWaiting_ = false;
    return read;
  }

  void Abort(std::uint16_t cancelBytes) {
    outcome_.receiveAborted = outcome_.receiveOver = true;
    line_.SendRepeated(CAN, cancelBytes);
    log_.Note("transfer log: Receive Aborted from Keyboard! (" + std::to_string(cancelBytes) +
              " CAN sent)");
  }

  SerialLine& line_;
  const int fileFd_;
  // Held by reference, and RunReceive passes a temporary that lives only until its call to
  // ReceiveFile ends, so the engine must not outlive that call. The file descriptor stays the
  // caller's to close.
  const ReceiveSettings& settings_;
  EventLog& log_;

  std::array<std::uint8_t, kBlockSize + 2> blockBuffer_{};
  std::uint16_t blockLength_ = 0;  // the length field: the block's length minus one
  std::uint16_t receivedCrc_ = 0;
  bool headerValid_ = false;
  unsigned blockNumber_ = 1;
  unsigned goodBlocks_ = 0;
  bool keyPressed_ = false;
  bool keyWaiting_ = false;
  ReceiveOutcome outcome_;
};

}  // namespace

ReceiveOutcome ReceiveFile(SerialLine& line, int fileFd, const ReceiveSettings& settings,
                           EventLog& log) {
  return ReceiveEngine(line, fileFd, settings, log).Run();
}

}  // namespace vorbex::dospeer
