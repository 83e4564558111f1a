// The clock that the program uses: pauses, the DOS date and time, and a
// millisecond clock.
#pragma once

#include <cstdint>

namespace vorbex::platform {

// DelayMs sleeps (never spins) for about `ms` milliseconds; the platform
// keeps serving the serial line meanwhile.
void DelayMs(unsigned ms);
// The same pause, but it ends as soon as an interrupt handler has run during
// it (a received byte reached the program). With no interrupt it is a full
// DelayMs.
void DelayMsUnlessInterrupted(unsigned ms);

struct Date {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
};
struct Time {
  int hour = 0;  // 0-23
  int minute = 0;
  int second = 0;
};
Date ReadDate();
Time ReadTime();

// A millisecond clock for the program's own bounded waits (it is not the
// BIOS tick count, which is read from the BIOS data area).
std::uint64_t MonotonicMs();

}  // namespace vorbex::platform
