/*
 * Sends a file over the serial line in framed blocks, repeating each one until the receiver
 * accepts it or the retries run out. A cycle sends the header, then the data, then waits for the
 * verdict; nakSeen_ and awaitingVerdict_ carry the result from step to step and tell the next
 * cycle whether to build a new frame or repeat the one in frame_. The next block is read into
 * readAhead_ during the wait, which leaves frame_ untouched for a resend.
 */
#include "tools/dospeer/SendEngine.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "tools/dospeer/WireFormat.h"

namespace vorbex::dospeer {

namespace {

constexpr std::uint16_t kPairWaitMs = 20;
constexpr std::uint16_t kVerdictPollMs = 20;
constexpr std::uint32_t kNoisePauseMs = 20;
// A silent poll lasts 21 pauses of 1 ms, since ReadByteTimed gives up only once its count exceeds
// 20; 1001 of them take about 21 seconds.
constexpr std::uint16_t kMostMisses = 1000;
constexpr unsigned kMostRetries = 6;
constexpr std::uint16_t kCancelAnswer = 10;
constexpr int kEndPairs = 5;
constexpr std::uint32_t kEndPairGapMs = 10;
constexpr std::uint8_t kNoiseByte = 0x5A;
constexpr std::uint8_t kEotTwoBitsWrong = EOT ^ 0x03;  // 0x07

// Up to 2048 bytes from the file; fewer only at its end.
std::size_t ReadBlock(int fd, std::array<std::uint8_t, kBlockSize>& buffer) {
  std::size_t count = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full;
  // SendHeader takes a short block for the last one.
  while (count < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + count, buffer.size() - count);
    if (got > 0) {
      count += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return count;
}

class SendEngine {
 public:
  SendEngine(SerialLine& line, int fileFd, std::uint64_t fileSize, const SendSettings& settings,
             EventLog& log)
      : line_(line), fileFd_(fileFd), fileSize_(fileSize), settings_(settings), log_(log) {}

  SendOutcome Run() {
    readAheadCount_ = ReadBlock(fileFd_, readAhead_);
    if (fileSize_ == 0) {
      SendEndRun();
      return outcome_;
    }
    while (!outcome_.finished && !outcome_.failed) Cycle();
    return outcome_;
  }

 private:
  void Cycle() {
    // An empty read-ahead matters only when a new block is due, as a resend takes its data from
    // frame_. Stopping here keeps an empty block from DataStep, which writes its first byte before
    // it tests the length.
    if (!nakSeen_ && !awaitingVerdict_ && readAheadCount_ == 0) {
      // The file ended sooner than its size said (it shrank meanwhile).
      outcome_.failed = outcome_.finished = true;
      log_.Note("the file ended early");
      return;
    }
    SendHeader();
    DataStep();
    if (!nakSeen_ && awaitingVerdict_) VerdictWait();
    // SendHeader raises the count to 7 on the seventh resend, and VerdictWait sets it back to 0 on
    // acceptance, so this test has to follow the wait: a seventh resend that is accepted does not
    // end the transfer.
    if (retryCount_ > kMostRetries) {
      outcome_.finished = true;
      line_.SendRepeated(CAN, kCancelAnswer);
      log_.Note("error log: ** > 6 Retries of Block send!");
    }
    if (!nakSeen_ && !awaitingVerdict_) Accept();
  }

  void SendHeader() {
    if (!nakSeen_ && !awaitingVerdict_) {
      line_.SendRepeated(SYN, 1);
      // The frame holds its own copy of the data, so VerdictWait can overwrite readAhead_ while
      // this block may still have to be sent again.
      frame_ = BuildFrame(std::span(readAhead_.data(), readAheadCount_));
      if (readAheadCount_ < kBlockSize) lastBlock_ = true;
      line_.SendRepeated(SYN, 1);
      retryCount_ = 0;
      readAheadDue_ = true;
      log_.Note("block " + std::to_string(blockNumber_) + " sent, " +
                std::to_string(readAheadCount_) + " bytes");
    } else {
      line_.SendRepeated(SYN, 1);
      ++retryCount_;
      line_.SendRepeated(SYN, 1);
      log_.Note("block " + std::to_string(blockNumber_) + " resend #" +
                std::to_string(retryCount_));
    }
    // The length field and the CRC, low bytes first, as the frame holds them.
    line_.SendByte(frame_[2]);
    line_.SendByte(frame_[3]);
    line_.SendByte(frame_[4]);
    nakSeen_ = false;
    awaitingVerdict_ = true;
    line_.SendByte(frame_[5]);
    // Replies to the previous try are dropped here, before the data go out, so that a late one
    // does not count for this try.
    line_.FlushReceive();
  }

  void DataStep() {
    const std::span<const std::uint8_t> data(frame_.data() + kHeaderBytes,
                                             frame_.size() - kHeaderBytes);
    for (std::size_t byteIndex = 0;;) {
      if (StallDue(byteIndex)) Stall();
      line_.PutByte(data[byteIndex]);
      // After the last byte the receive side is not looked at, so a verdict that is already there
      // stays in the ring for VerdictWait.
      if (++byteIndex >= data.size()) return;
      if (line_.RxPending() && SignalInData(line_.TakeByte())) return;
      if (!line_.CarrierPresent()) {
        outcome_.failed = outcome_.finished = true;
        log_.Note("carrier lost in the data");
        return;
      }
    }
  }

  // True when the byte taken starts a NAK or CAN pair, which ends the data.
  bool SignalInData(std::uint8_t byte) {
    // The second byte is taken from the ring whether or not it matches, so a lone NAK or CAN uses
    // up the byte after it, or holds the data for about 21 ms.
    if (byte == NAK && line_.ReadWordTimed(kPairWaitMs) == NAK) {
      line_.FlushReceive();
      nakSeen_ = true;
      log_.Note("NAK pair in the data");
      return true;
    }
    if (byte == CAN && line_.ReadWordTimed(kPairWaitMs) == CAN) {
      outcome_.failed = true;
      log_.Note("transfer log:  ** Rcvr sent a CAN!");
      return true;
    }
    return false;
  }

  bool StallDue(std::size_t byteIndex) const {
    return settings_.stallAfterBytes && !stalled_ && blockNumber_ == 1 && retryCount_ == 0 &&
           byteIndex == *settings_.stallAfterBytes;
  }

  // Clear-to-send held off: the transmitter waits, the ring keeps filling.
  void Stall() {
    stalled_ = true;
    log_.Note("stalled for " + std::to_string(settings_.stallMs) + " ms");
    line_.DelayMs(settings_.stallMs);
    log_.Note("stall over");
  }

  void VerdictWait() {
    bool resendAsked = false;
    std::uint16_t idleCount = 0;
    if (readAheadDue_) {
      readAheadCount_ = ReadBlock(fileFd_, readAhead_);
      readAheadDue_ = false;
    }
    do {
      const std::uint8_t replyByte = line_.ReadByteTimed(kVerdictPollMs);
      if (replyByte == SYN) {
        if (line_.ReadByteTimed(kPairWaitMs) == SYN) {
          line_.FlushReceive();
          awaitingVerdict_ = false;
          retryCount_ = 0;
          log_.Note("SYN pair: block " + std::to_string(blockNumber_) + " accepted");
        }
      } else if (replyByte == SUB) {
        if (line_.ReadByteTimed(kPairWaitMs) == SUB) {
          line_.FlushReceive();
          // awaitingVerdict_ stays set, which makes the next SendHeader repeat the frame.
          resendAsked = true;
          log_.Note("SUB pair: block " + std::to_string(blockNumber_) + " refused");
        }
      } else if (replyByte == CAN) {
        if (line_.ReadByteTimed(kPairWaitMs) == CAN) {
          outcome_.finished = true;
          line_.SendRepeated(CAN, kCancelAnswer);
          log_.Note("transfer log: Recv sent a CAN!");
        }
      } else if (replyByte == 0) {
        ++idleCount;
      } else {
        // Other bytes count as misses too, so a steady stream of them still ends the wait.
        ++idleCount;
        line_.DelayMs(kNoisePauseMs);
      }
      if (!line_.CarrierPresent()) {
        outcome_.failed = outcome_.finished = true;
        log_.Note("carrier lost in the verdict wait");
      }
      if (idleCount > kMostMisses) {
        outcome_.finished = true;
        log_.Note("error log:  ** No response from RECV!");
      }
    } while (awaitingVerdict_ && !outcome_.finished && !resendAsked);
  }

  void Accept() {
    retryCount_ = 0;
    totalBytes_ += frame_.size() - kHeaderBytes;
    // A file of 4096 bytes goes as two full blocks and no short one, so only the byte total shows
    // that the second was the last; 5000 bytes end with a short block of 904, which SendHeader has
    // marked already.
    if (fileSize_ % kBlockSize == 0 && totalBytes_ >= fileSize_) lastBlock_ = true;
    if (lastBlock_) {
      SendEndRun();
    } else {
      ++blockNumber_;
    }
  }

  // The five EOT pairs, 10 ms apart, with the noise asked for.
  void SendEndRun() {
    log_.Note("transfer log: LastBlock Processed!");
    if (settings_.endNoise == EndNoise::kByteBefore) line_.SendByte(kNoiseByte);
    for (int pair = 0; pair < kEndPairs; ++pair) {
      // Only the first of the five pairs is damaged; the other four go out intact.
      if (pair == 0 && settings_.endNoise == EndNoise::kTwoBits) {
        line_.SendByte(kEotTwoBitsWrong);
        line_.SendByte(EOT);
      } else {
        line_.SendRepeated(EOT, 2);
      }
      line_.DelayMs(kEndPairGapMs);
    }
    if (settings_.endNoise == EndNoise::kCancelAfter) line_.SendRepeated(CAN, kCancelAnswer);
    outcome_.finished = true;
    outcome_.endRunSent = line_.CarrierPresent();
  }

  SerialLine& line_;
  const int fileFd_;
  const std::uint64_t fileSize_;
  const SendSettings& settings_;
  EventLog& log_;

  std::array<std::uint8_t, kBlockSize> readAhead_{};
  std::size_t readAheadCount_ = 0;
  bool readAheadDue_ = false;  // the verdict wait reads the next block
  std::vector<std::uint8_t> frame_;
  unsigned blockNumber_ = 1;
  std::uint64_t totalBytes_ = 0;
  bool lastBlock_ = false;
  bool awaitingVerdict_ = false;
  bool nakSeen_ = false;
  unsigned retryCount_ = 0;
  bool stalled_ = false;
  SendOutcome outcome_;
};

}  // namespace

SendOutcome SendFile(SerialLine& line, int fileFd, std::uint64_t fileSize,
                     const SendSettings& settings, EventLog& log) {
  return SendEngine(line, fileFd, fileSize, settings, log).Run();
}

}  // namespace vorbex::dospeer
