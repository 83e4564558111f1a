// When the next byte may leave, for a transmitter that carries one byte per
// character time (10 bits at the line's rate), as a UART's shift register
// does: a byte goes no sooner than one character time after the previous
// one started. A byte written a little late (less than a character time
// after it could have gone) still counts as starting on time, the way a
// byte waiting in the holding register does, so the schedule keeps the
// line's rate instead of drifting by the host's wake-up delays; after a
// longer pause the line was idle and the schedule starts again.
// Times are nanoseconds on the monotonic clock.
#pragma once

#include <cstdint>

namespace vorbex::dospeer {

class TransmitPacer {
 public:
  explicit TransmitPacer(std::uint32_t baud);

  std::uint64_t CharacterNanos() const { return characterNanos_; }
  // The earliest time the next byte may be written.
  std::uint64_t NextStartNanos() const { return nextStartNanos_; }
  // A byte was written at `nowNanos` (no earlier than NextStartNanos()).
  void Sent(std::uint64_t nowNanos);

 private:
  std::uint64_t characterNanos_;
  std::uint64_t nextStartNanos_ = 0;
  bool anySent_ = false;
};

}  // namespace vorbex::dospeer
