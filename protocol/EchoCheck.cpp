#include "protocol/EchoCheck.h"

#include <algorithm>
#include <string>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "protocol/WireFormat.h"
#include "record/TransferState.h"
#include "serial/ByteTransfer.h"
#include "serial/Port.h"

namespace vorbex::protocol {
namespace {

// Every bit differs between the two modes' probes, so that noise on the
// line cannot turn the peer's probe into this side's own.
constexpr std::array<std::uint8_t, 2> kSenderProbe{0x55, 0x2A};
constexpr std::array<std::uint8_t, 2> kReceiverProbe{0xAA, 0xD5};

// An echo comes back within a few character times and the line's delay.
constexpr std::uint32_t kProbeCharacters = 4;
constexpr std::uint32_t kProbeLeastMs = 100;
constexpr std::uint32_t kProbeMostMs = 1000;

// Fewer bytes than this could be a receiver's own run of a control value.
constexpr std::size_t kLeastEchoBytes = 8;

std::uint32_t ProbeWaitMs() {
  const std::uint32_t charactersMs = kProbeCharacters * serial::CharacterMicros() / 1000;
  return std::min(kProbeMostMs, kProbeLeastMs + charactersMs);
}

// Byte `index` of the frame on the line: SYN SYN, length field and CRC low
// bytes first, then the data.
std::uint8_t FrameByte(const TransferState& s, std::uint16_t crc, std::size_t index) {
  switch (index) {
    case 0:
    case 1: return SYN;
    case 2: return static_cast<std::uint8_t>(LengthField(s.blockLength) & 0xFF);
    case 3: return static_cast<std::uint8_t>(LengthField(s.blockLength) >> 8);
    case 4: return static_cast<std::uint8_t>(crc & 0xFF);
    case 5: return static_cast<std::uint8_t>(crc >> 8);
    default: return s.blockBuffer[index - 6];
  }
}

}  // namespace

bool IsEchoProbeByte(std::uint8_t byte) {
  return std::find(kSenderProbe.begin(), kSenderProbe.end(), byte) != kSenderProbe.end() ||
         std::find(kReceiverProbe.begin(), kReceiverProbe.end(), byte) != kReceiverProbe.end();
}

std::array<std::uint8_t, 2> EchoProbe(bool sending) {
  return sending ? kSenderProbe : kReceiverProbe;
}

// Looks for the probe in the ring without taking anything: a frame that
// the peer sends right behind its handshake stays for the engine.
bool LineEchoesProbe() {
  const std::array<std::uint8_t, 2> probe = EchoProbe(State().isSending);
  for (std::uint8_t byte : probe) serial::SendByte(byte, serial::CarrierTest::First);
  const std::uint64_t deadline = platform::MonotonicMs() + ProbeWaitMs();
  for (;;) {
    if (serial::RingHolds(probe)) return true;
    if (platform::MonotonicMs() >= deadline || !serial::CarrierPresent()) return false;
    platform::DelayMsUnlessInterrupted(1);
  }
}

void HeardBytes::Add(std::uint8_t byte) {
  if (count_ >= kKept) std::copy(bytes_.begin() + 1, bytes_.end(), bytes_.begin());
  bytes_[std::min(count_, kKept - 1)] = byte;
  ++count_;
}

bool HeardBytes::EchoFrame(std::uint16_t crc) const {
  if (count_ < kLeastEchoBytes) return false;
  const std::size_t kept = std::min(count_, kKept);
  if (std::all_of(bytes_.begin(), bytes_.begin() + kept,
                  [this](std::uint8_t byte) { return byte == bytes_[0]; })) {
    return false;
  }
  const TransferState& s = State();
  const std::size_t frameLength = std::size_t{s.blockLength} + 6;
  for (std::size_t start = 0; start + kept <= frameLength; ++start) {
    std::size_t i = 0;
    while (i < kept && FrameByte(s, crc, start + i) == bytes_[i]) ++i;
    if (i == kept) return true;
  }
  return false;
}

void ReportEchoingLine() {
  platform::SetEndNotice(std::string(State().portName.View()) +
                         " the line echoes: what this side sends comes back to it, and no peer "
                         "answered.");
}

}  // namespace vorbex::protocol
