// Raw keyboard mode for a terminal on standard input, restored by Restore
// and by the destructor.
//
// Raw here means: no line editing, no echo, no signals from the keyboard
// (Ctrl-C arrives as the key 3), no CR/LF translation or flow control on
// input. Output processing stays as it was.
#pragma once

#include <termios.h>

namespace vorbex::platform::host {

class TerminalMode {
 public:
  TerminalMode() = default;
  ~TerminalMode() { Restore(); }
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // False when fd is not a terminal or the mode cannot be set.
  bool EnterRaw(int fd);
  void Restore();

 private:
  static bool SetModes(int fd, const termios& modes);

  int fd_ = -1;
  termios saved_{};
};

}  // namespace vorbex::platform::host
