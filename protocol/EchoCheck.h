// A line that echoes what is sent (a loopback plug, a modem or serial
// server with echo on) is not a peer: a side alone on it would take its
// own ENQ pair for the peer's, and a sender its own SYN pairs inside the
// data for acknowledgements.
//
// Before it answers a handshake pair, a side sends a probe of two bytes
// that only it sends (each mode has its own, so two peers never mistake
// each other's, not even through noise) and listens briefly: its own probe coming back means the
// line echoes. A far side takes the probe as noise, which the handshake
// and the engines ignore. In its verdict wait a sender also checks that
// what it heard before a pair was not the frame it had just sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorbex::protocol {

// The probe of the sending side, or of the receiving side.
std::array<std::uint8_t, 2> EchoProbe(bool sending);
// One of the probe bytes of either mode.
bool IsEchoProbeByte(std::uint8_t byte);

// Sends this side's probe and tells whether it came back.
bool LineEchoesProbe();

// The last bytes a sender heard while its frame was on the line, oldest
// first, to tell an echo of the frame from the receiver's answer.
class HeardBytes {
 public:
  void Clear() { count_ = 0; }
  void Add(std::uint8_t byte);
  // Whether the bytes heard, the pair just read included, are a stretch of
  // the frame of `State().blockBuffer` and `State().blockLength` with the
  // CRC `crc` as it went out (lead, length field, CRC and data): the line
  // gave the frame back.
  bool EchoFrame(std::uint16_t crc) const;

 private:
  static constexpr std::size_t kKept = 16;
  std::array<std::uint8_t, kKept> bytes_{};
  std::size_t count_ = 0;  // bytes heard since Clear, kept or not
};

// Ends the run's hope of a peer: the end notice says the line echoes.
void ReportEchoingLine();

}  // namespace vorbex::protocol
