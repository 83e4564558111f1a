// Single bytes between the program and the open port: the receive
// interrupt fills the ring, the main flow takes bytes with or without a time
// limit, and bytes go out one at a time after CTS and an empty transmitter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorbex::serial {

void ReceiveInterrupt();
void FlushReceive();
// Empties the ring like FlushReceive, except for a run of at least
// `leastLength` bytes equal to `value`: that is kept from its start, with
// what follows it. The receiver keeps a cancel run this way, so that one
// which arrived while it was behind the line is not thrown away with the
// bytes before it.
void FlushReceiveKeepingRun(std::uint8_t value, std::uint16_t leastLength);
std::uint8_t TakeByte();  // only while State().ring.rxPending is true
// Waits up to `timeoutMs` for a byte: true when one arrived (in `value`),
// false when the limit passed or the carrier is gone (`value` is then 0, as
// a received 0 is, for callers that only compare it with a signal).
bool ReadByteTimed(std::uint8_t& value, std::uint16_t timeoutMs);
// Waits until a byte is in the ring, without taking it: true when one
// came within the limit, false when the limit passed or the carrier is gone.
bool ByteArrivesWithin(std::uint32_t timeoutMs);
// Whether the ring holds `sequence` anywhere, byte after byte; nothing is
// taken.
bool RingHolds(std::span<const std::uint8_t> sequence);
// The next `count` bytes are expected back to back (a block's data; 0: no
// such run), counting those already in the ring: the line may then let a
// wait last until several of them have come rather than end at each byte.
void ExpectInput(std::size_t count);
// Takes bytes equal to `value` off the front of the ring, up to the first
// other byte and at most `most` of them; the rest stays. Used to drop the
// handshake's leftover pairs without losing a frame that already follows
// them. Returns how many were taken.
std::size_t DiscardLeading(std::uint8_t value, std::size_t most = SIZE_MAX);
void SendRepeated(std::uint8_t byte, std::uint16_t count);
// Whether SendByte looks at the carrier first. The sending engine's data
// step skips it because it tests the carrier itself after every byte.
enum class CarrierTest : std::uint8_t { First, Skip };
// Sends one byte once CTS is on and the transmitter is empty; with
// CarrierTest::First, not at all while the carrier is gone.
void SendByte(std::uint8_t byte, CarrierTest carrierTest);

// A wait for CTS or an empty transmitter longer than this gives up: the
// byte is not sent and the line counts as lost (LineLost() turns true).
inline constexpr std::uint32_t kTransmitWaitLimitMs = 10000;
bool LineLost();

}  // namespace vorbex::serial
