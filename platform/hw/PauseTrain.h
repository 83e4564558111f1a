// One sleep for a group of the 1 ms pauses a program makes while it waits
// for a byte.
//
// Such a program looks at its receive ring, pauses 1 ms (a pause that an
// arriving byte ends at once), tests the carrier, looks again, and so on
// for up to a second. Waking the host every millisecond is most of what
// that wait costs. From the second pause of an unbroken run on, pauses go
// in groups of four that share one sleep: the first of a group sleeps 4 ms,
// the other three return at once. An arriving byte still ends a sleep at
// once; only the carrier tests within a group happen up to 3 ms late. A run
// of 4n + 1 pauses ends exactly when it would have: the program's time
// limits are all multiples of 20 ms, and a read with a limit of L makes
// L + 1 pauses, so every one of its time-outs is kept to the microsecond.
// Any other run ends up to 3 ms later.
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
  static constexpr int kGroupPauses = 4;

  // A 1 ms pause that an interrupt may end starts: how long it sleeps
  // (0 when an earlier pause of its group has slept for it).
  std::uint64_t Begin();
  // That pause is over: it ran to its deadline, or something ended it
  // early (which breaks the run).
  void End(bool ranToDeadline);
  // The program read a status register.
  void NoteStatusRead() { ++statusReads_; }
  // The program did something else.
  void Break() {
    inRun_ = false;
    freeLeft_ = 0;
  }

 private:
  enum class Kind { Single, Group, Free };
  bool inRun_ = false;
  int freeLeft_ = 0;  // pauses already slept for by the group's first
  Kind current_ = Kind::Single;
  int statusReads_ = 0;
};

}  // namespace vorbex::platform::hw
