// One sleep for two of the 1 ms pauses a program makes while it waits for a
// byte.
//
// Such a program looks at its receive ring, pauses 1 ms (a pause that an
// arriving byte ends at once), tests the carrier, looks again, and so on
// for up to a second. Waking the host every millisecond is most of what
// that wait costs. From the second pause of an unbroken run on, two pauses
// share one sleep: the first of them sleeps 2 ms, the second returns at
// once. An arriving byte still ends a sleep at once; only the carrier test
// between the two happens 1 ms late. A run of an odd number of pauses ends
// exactly when it would have (the program's time limits are even, so its
// reads make that many plus one); a run of an even number ends 1 ms later.
//
// A run is unbroken while the program does nothing between two pauses but
// read one status register. Anything else (a second read, a write, a key
// check, screen output, a file operation, another kind of pause, a byte
// arriving) ends it, so a read that follows another one starts afresh.
#pragma once

#include <cstdint>

namespace vorbex::platform::hw {

class PauseTrain {
 public:
  // A 1 ms pause that an interrupt may end starts: how long it sleeps
  // (0 when the pause before it has slept for it as well).
  std::uint64_t Begin();
  // That pause is over: it ran to its deadline, or something ended it
  // early (which breaks the run).
  void End(bool ranToDeadline);
  // The program read a status register.
  void NoteStatusRead() { ++statusReads_; }
  // The program did something else.
  void Break() { next_ = Kind::Single; }

 private:
  enum class Kind { Single, Double, Free };
  Kind next_ = Kind::Single;
  Kind current_ = Kind::Single;
  int statusReads_ = 0;
};

}  // namespace vorbex::platform::hw
