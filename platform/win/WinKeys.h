// The keys of a Windows run: from the console through ReadConsoleInputW
// (ConsoleKeys.h maps them), or, when standard input is a pipe or a file,
// every byte a key of that code, so that a calling program can write ESC
// or Ctrl-X to cancel. Nothing here ever blocks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>

namespace vorbex::platform::win {

class WinKeys {
 public:
  WinKeys();
  ~WinKeys();
  WinKeys(const WinKeys&) = delete;
  WinKeys& operator=(const WinKeys&) = delete;

  // The console input handle, signalled while events wait; nullptr when
  // the keys come otherwise.
  HANDLE WaitHandle() const { return console_ ? input_ : nullptr; }
  // A pipe cannot be waited on: the waits look at it every few milliseconds.
  bool NeedsPolling() const { return kind_ == Kind::Pipe && !ended_; }

  // Reads what has arrived, up to what the key buffer holds.
  void Pump();
  bool KeyWaiting();
  std::uint8_t TakeKey();  // 0 when none waits
  // The console's input mode as it was found.
  void Restore();

 private:
  enum class Kind { None, Console, Pipe, File };
  void PumpConsole();
  void PumpBytes();
  bool Full() const { return keys_.size() >= kCapacity; }

  static constexpr std::size_t kCapacity = 64;
  HANDLE input_;
  Kind kind_ = Kind::None;
  bool console_ = false;
  bool ended_ = false;
  DWORD originalMode_ = 0;
  std::deque<std::uint8_t> keys_;
};

}  // namespace vorbex::platform::win
