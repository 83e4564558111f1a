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
#include <memory>
#include <mutex>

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
  bool Full() const { return keys_.size() >= kCapacity; }

  static constexpr std::size_t kCapacity = 64;
  HANDLE input_;
  Kind kind_ = Kind::None;
  bool console_ = false;
  bool ended_ = false;
  DWORD originalMode_ = 0;
  std::deque<std::uint8_t> keys_;

  // What the pipe reader shares with the keys; the reader, never joined,
  // keeps it alive as long as it runs.
  struct PipeReader {
    HANDLE input = nullptr;
    HANDLE arrived = nullptr;  // set when bytes came
    std::mutex lock;
    std::deque<std::uint8_t> bytes;  // under lock
  };
  static void ReadPipe(std::shared_ptr<PipeReader> reader);
  std::shared_ptr<PipeReader> pipe_;
};

}  // namespace vorbex::platform::win
