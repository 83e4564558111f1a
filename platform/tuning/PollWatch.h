// Tells a program that polls the line with nothing arriving from one that
// tests a few status bits on its way.
//
// A program that keeps reading status registers and does nothing else, while
// what it reads stays the same, is waiting for the device (a byte, a modem
// line, a free transmitter). Once one register has read the same value
// kFreeRepeats times over with nothing but status reads since, in whatever
// order the registers are read, the next read that would show it unchanged
// is a poll: the machine first waits, briefly, for the device to change.
// Fewer repeats are what a program's separate tests of bits make (the
// carrier, then clear to send) and never wait. Anything else the program
// does (a register write, a data read, a pause, other work) ends the poll.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorbex::platform::tuning {

class PollWatch {
 public:
  // Status registers watched apart, numbered by the caller (two per UART).
  static constexpr std::size_t kRegisters = 8;
  static constexpr int kFreeRepeats = 2;

  // Whether a read of `reg` can be a poll at all: the device's status need
  // only be worked out beforehand then.
  bool MayBePolling(std::size_t reg) const;
  // Whether a read of `reg` that shows `value` is a poll.
  bool IsPolling(std::size_t reg, std::uint8_t value) const;
  // The program read `value` from `reg`.
  void NoteStatusRead(std::size_t reg, std::uint8_t value);
  // The program did something else.
  void NoteOtherWork() { seen_ = {}; }

 private:
  struct Seen {
    bool read = false;
    std::uint8_t value = 0;
    int repeats = 0;  // reads since the first that showed `value` again
  };
  std::array<Seen, kRegisters> seen_{};
};

}  // namespace vorbex::platform::tuning
