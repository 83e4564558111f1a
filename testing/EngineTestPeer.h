// For the engine tests: a simulated platform with COM1 open and the status
// window drawn, as the run sequence leaves them before an engine starts,
// and two scripted far ends of the line.
//
// ReceiverPeer plays the receiving side against the sending engine: it
// splits what the program sends into frames and answers each one as the
// test says. SenderPeer plays the sending side against the receiving
// engine: it sends a file's frames and reacts to the verdicts. Both check
// frames with a CRC of their own, so a wrong table in the program shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "display/StatusScreen.h"
#include "platform/Files.h"
#include "protocol/ReceiveFile.h"
#include "protocol/SendFile.h"
#include "protocol/Statistics.h"
#include "protocol/WireFormat.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"
#include "testing/SimulatedRun.h"
#include "testing/TestDirectory.h"

namespace vorbex::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Bit by bit, independent of the program's table.
inline std::uint16_t ReferenceCrc(const Bytes& data) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// SYN SYN, length field and CRC low byte first, then the data.
inline Bytes MakeFrame(const Bytes& data) {
  const auto field = static_cast<std::uint16_t>(data.size() - 1);
  const std::uint16_t crc = ReferenceCrc(data);
  Bytes frame{protocol::SYN,
              protocol::SYN,
              static_cast<std::uint8_t>(field & 0xFF),
              static_cast<std::uint8_t>(field >> 8),
              static_cast<std::uint8_t>(crc & 0xFF),
              static_cast<std::uint8_t>(crc >> 8)};
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// File contents that are full of control values, pairs included, so that a
// side that looked at the data for signals would go wrong.
inline Bytes MixedContent(std::size_t size) {
  static const Bytes kControls{0x16, 0x16, 0x04, 0x04, 0x18, 0x18,
                               0x1A, 0x1A, 0x15, 0x15, 0x00, 0x05};
  Bytes content(size);
  for (std::size_t i = 0; i < size; ++i) {
    content[i] =
        (i / 7) % 3 == 0 ? kControls[i % kControls.size()] : static_cast<std::uint8_t>(i * 31 + 7);
  }
  return content;
}

// Contents without the SYN value, for tests whose peer must find a frame
// start after the sender cut a block short.
inline Bytes PlainContent(std::size_t size) {
  Bytes content(size);
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>('A' + i % 26);
  return content;
}

inline Bytes Slice(const Bytes& content, std::size_t from, std::size_t count) {
  return Bytes(
      content.begin() + static_cast<std::ptrdiff_t>(from),
      content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), from + count)));
}

// The messages of a log's entries: the transfer log's line 3 after its
// timestamp, the error log's line 4.
inline std::vector<std::string> LogMessages(const std::string& name) {
  const std::string text = ReadFile(name);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  std::vector<std::string> messages;
  const bool transferLog = name == "VORBEX.LOG";
  for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
    if (transferLog) {
      messages.push_back(lines[i + 2].substr(std::min<std::size_t>(21, lines[i + 2].size())));
    } else {
      messages.push_back(lines[i + 3]);
    }
  }
  return messages;
}

class EngineTest : public ::testing::Test {
 protected:
  // Screen positions of the status window's values (its inside starts at
  // screen column 21, row 7).
  static constexpr int kStatusRow = 20;    // row 14: the status text
  static constexpr int kEstimateRow = 12;  // row 6: the time estimate
  static constexpr int kValueColumn = 41;  // column 21

  sim::MemoryLine& Line() { return sim_.Line(1); }
  sim::SimPlatform& Sim() { return sim_; }

  void PrepareSending(const Bytes& content, const std::string& name = "SEND.DAT") {
    WriteFile(name, std::string(content.begin(), content.end()));
    TransferState& s = State();
    s.mode = 'S';
    s.isSending = true;
    s.fileName = name;
    s.filePath = name;
    s.fileSize = static_cast<std::int32_t>(content.size());
    s.exactMultiple = content.size() % kBlockSize == 0;
    s.transferFile.Bind(name);
    ASSERT_EQ(platform::OpenExisting(s.transferFile, platform::OpenMode::Read), 0);
    BringUp();
  }

  void PrepareReceiving(const std::string& name = "RECV.DAT") {
    received_ = name;
    TransferState& s = State();
    s.mode = 'R';
    s.isSending = false;
    s.fileName = name;
    s.filePath = name;
    s.transferFile.Bind(name);
    ASSERT_EQ(platform::CreateNew(s.transferFile), 0);
    s.createdTransferFile = true;
    BringUp();
  }

  // Runs the engine as the run sequence does; the engine must return, not
  // end the process.
  void RunEngine(const std::function<void()>& engine) {
    startMicros_ = sim_.NowMicros();
    const std::optional<int> code = sim_.Run(engine);
    ASSERT_FALSE(code.has_value()) << "the engine ended the process with " << *code;
  }

  // The engines with their working state kept here, for the tests to read.
  void RunSender() {
    RunEngine([this] { protocol::SendFileWith(sender); });
  }
  void RunReceiver() {
    RunEngine([this] { protocol::ReceiveFileWith(receiver); });
  }
  protocol::Sender sender;
  protocol::Receiver receiver;

  std::uint64_t ElapsedMs() const { return (sim_.NowMicros() - startMicros_) / 1000; }

  Bytes ReceivedFile() {
    platform::Close(State().transferFile);
    const std::string text = ReadFile(received_);
    return Bytes(text.begin(), text.end());
  }

  std::string StatusText(std::size_t length = 11) const {
    return sim_.RowText(kStatusRow).substr(kValueColumn - 1, length);
  }
  std::string EstimateText() const {
    return sim_.RowText(kEstimateRow).substr(kValueColumn - 1, 20);
  }

  const Bytes& Sent() { return Line().Sent(); }

 private:
  void BringUp() {
    State().portDigit = '1';
    ASSERT_TRUE(serial::InitialisePort());
    display::DrawStatusScreen();
    display::ShowStatusText("Allok! ");
    protocol::StartTransferClock();
    serial::FlushReceive();
  }

  SimulatedRun sim_;
  TestDirectory directory_;
  std::string received_;
  std::uint64_t startMicros_ = 0;
};

// The receiving side, scripted: collects the frames the program sends and
// answers each as `answer` says. Bytes sent outside any frame are kept in
// `outside`, with the virtual time at which each was on the line.
class ReceiverPeer {
 public:
  struct Frame {
    std::uint16_t lengthField = 0;
    std::uint16_t crc = 0;
    Bytes data;
    bool complete = false;
    std::uint64_t startMicros = 0;  // when its lead was on the line
  };
  struct Reply {
    std::uint64_t delayMicros = 0;
    Bytes bytes;
  };
  using Answer = std::function<std::vector<Reply>(std::size_t frameIndex, const Frame&)>;
  // Called after every data byte; returns bytes to send at once, which also
  // make the peer stop reading the frame and look for the next one.
  using Interrupt = std::function<Bytes(std::size_t frameIndex, std::size_t dataBytes)>;

  static std::vector<Reply> Accept() { return {{0, Repeat(protocol::SYN, 4)}}; }
  static std::vector<Reply> Refuse() { return {{0, Repeat(protocol::SUB, 4)}}; }
  static std::vector<Reply> Cancel() { return {{0, Repeat(protocol::CAN, 10)}}; }

  ReceiverPeer(sim::SimPlatform& sim, sim::MemoryLine& line) : sim_(sim), line_(line) {
    line_.OnByteSent([this](std::uint8_t byte) { Take(byte); });
  }

  Answer answer = [](std::size_t, const Frame&) { return Accept(); };
  // A receiver that draws its window after the handshake and only then
  // empties its ring loses every byte that came before this moment.
  std::uint64_t deafUntilMicros = 0;
  Interrupt interrupt;
  std::function<void(std::size_t frameIndex)> onFrame;  // after a frame is complete

  std::vector<Frame> frames;
  Bytes outside;
  std::vector<std::uint64_t> outsideMicros;

 private:
  enum class Expect { Lead, Header, Data };

  void Take(std::uint8_t byte) {
    if (sim_.NowMicros() < deafUntilMicros) return;
    switch (expect_) {
      case Expect::Lead:
        if (byte == protocol::SYN && previousWasSyn_) {
          outside.pop_back();
          outsideMicros.pop_back();
          frames.emplace_back().startMicros = sim_.NowMicros();
          header_.clear();
          expect_ = Expect::Header;
          previousWasSyn_ = false;
          return;
        }
        previousWasSyn_ = byte == protocol::SYN;
        outside.push_back(byte);
        outsideMicros.push_back(sim_.NowMicros());
        return;
      case Expect::Header:
        header_.push_back(byte);
        if (header_.size() == 4) {
          frames.back().lengthField = static_cast<std::uint16_t>(header_[0] | header_[1] << 8);
          frames.back().crc = static_cast<std::uint16_t>(header_[2] | header_[3] << 8);
          expect_ = Expect::Data;
        }
        return;
      case Expect::Data: {
        Frame& frame = frames.back();
        frame.data.push_back(byte);
        const std::size_t index = frames.size() - 1;
        if (frame.data.size() == std::size_t{frame.lengthField} + 1) {
          frame.complete = true;
          expect_ = Expect::Lead;
          if (onFrame) onFrame(index);
          for (const Reply& reply : answer(index, frame)) {
            line_.Deliver(reply.bytes,
                          reply.delayMicros == 0 ? 0 : sim_.NowMicros() + reply.delayMicros);
          }
          return;
        }
        if (interrupt) {
          Bytes cut = interrupt(index, frame.data.size());
          if (!cut.empty()) {
            line_.Deliver(cut);
            expect_ = Expect::Lead;
          }
        }
        return;
      }
    }
  }

  sim::SimPlatform& sim_;
  sim::MemoryLine& line_;
  Expect expect_ = Expect::Lead;
  bool previousWasSyn_ = false;
  Bytes header_;
};

// The sending side, scripted: sends the file's frames one by one, the next
// after four SYN, the same again after four SUB or six NAK, and ten EOT
// after the last block (right away for an empty file), as the real sender
// does; after those it answers nothing more. `shape` may change a frame before it goes out.
class SenderPeer {
 public:
  SenderPeer(sim::SimPlatform& sim, sim::MemoryLine& line, Bytes content)
      : sim_(sim), line_(line), content_(std::move(content)) {
    for (std::size_t from = 0; from < content_.size(); from += kBlockSize) {
      blocks_.push_back(Slice(content_, from, kBlockSize));
    }
    line_.OnByteSent([this](std::uint8_t byte) { Take(byte); });
  }

  // (block index, attempt from 0, frame to send): change it or empty it.
  std::function<void(std::size_t, int, Bytes&)> shape;
  // Reactions to a verdict wait this long, like a sender busy with its file.
  std::uint64_t reactionMicros = 5000;
  // Called when the reaction to a SUB or NAK run comes due, before the
  // frame goes out again.
  std::function<void()> onRefusal;
  // Sees every byte the program sends, before the peer reacts to it.
  std::function<void(std::uint8_t)> onByte;
  // What follows the last block: the end run, five EOT pairs.
  Bytes endRun = Repeat(protocol::EOT, 10);

  void Start(std::uint64_t atMicros = 0) { SendCurrent(atMicros); }
  std::size_t Block() const { return block_; }
  int Attempts() const { return attempt_ + 1; }

 private:
  void SendCurrent(std::uint64_t atMicros) {
    if (block_ >= blocks_.size()) {
      line_.Deliver(endRun, atMicros);
      finished_ = true;  // a sender that has sent its end run is gone
      return;
    }
    Bytes frame = MakeFrame(blocks_[block_]);
    if (shape) shape(block_, attempt_, frame);
    if (!frame.empty()) line_.Deliver(frame, atMicros);
  }

  void Take(std::uint8_t byte) {
    if (onByte) onByte(byte);
    if (finished_) return;
    run_ = byte == last_ ? run_ + 1 : 1;
    last_ = byte;
    const std::uint64_t due = sim_.NowMicros() + reactionMicros;
    if (byte == protocol::SYN && run_ % 4 == 0) {
      ++block_;
      attempt_ = 0;
      // A block shorter than 2048 bytes ended the file; nothing follows.
      if (block_ < blocks_.size() || blocks_.back().size() == kBlockSize) SendCurrent(due);
    } else if ((byte == protocol::SUB && run_ % 4 == 0) ||
               (byte == protocol::NAK && run_ % 6 == 0)) {
      ++attempt_;
      sim_.At(due, [this] {
        if (onRefusal) onRefusal();
        SendCurrent(0);
      });
    }
  }

  sim::SimPlatform& sim_;
  sim::MemoryLine& line_;
  Bytes content_;
  std::vector<Bytes> blocks_;
  std::size_t block_ = 0;
  int attempt_ = 0;
  bool finished_ = false;
  std::uint8_t last_ = 0;
  int run_ = 0;
};

}  // namespace vorbex::testing
