// The keys of a Windows run: from the console through ReadConsoleInputW
// (ConsoleKeys.h maps them), or, when standard input is a pipe or a file,
// every byte a key of that code, so that a calling program can write ESC
// or Ctrl-X to cancel. Nothing here blocks the program.
//
// A pipe is read by a thread of its own that waits in ReadFile and signals
// an event when bytes came: Windows could peek at a pipe
// (PeekNamedPipe), but wine refuses that on a Unix pipe (error 50), and a
// reader thread serves both.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace vorbex::platform::win {

class WinKeys {
 public:
  WinKeys();
  ~WinKeys();
  WinKeys(const WinKeys&) = delete;
  WinKeys& operator=(const WinKeys&) = delete;

  // Signalled while keys wait to be read: the console's input handle, or
  // the pipe reader's event; nullptr when there are no keys.
  HANDLE WaitHandle() const;

  // Reads what has arrived, up to what the key buffer holds.
  void Pump();
  bool KeyWaiting();
  std::uint8_t TakeKey();  // 0 when none waits
  // The console's input mode as it was found.
  void Restore();

 private:
  enum class Kind { None, Console, Pipe, File };
  void PumpConsole();
  void PumpFile();
  void PumpPipe();
  void ReadPipe();
  bool Full() const { return keys_.size() >= kCapacity; }

  static constexpr std::size_t kCapacity = 64;
  HANDLE input_;
  Kind kind_ = Kind::None;
  bool console_ = false;
  bool ended_ = false;
  DWORD originalMode_ = 0;
  std::deque<std::uint8_t> keys_;

  // The pipe reader's side.
  HANDLE arrived_ = nullptr;
  std::mutex pipeLock_;
  std::deque<std::uint8_t> fromPipe_;  // under pipeLock_
  std::thread reader_;
};

}  // namespace vorbex::platform::win
