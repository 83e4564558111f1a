/*
 * Gathers key bytes from standard input into one queue, whether the input is a console, a pipe or
 * a disk file. The constructor settles the kind once, and KeyWaiting and TakeKey each pump that
 * source before they look at the queue. A read on an empty pipe would block, so a detached thread
 * does it and hands the bytes over under a lock, with an event to wake a waiter.
 */
#include "platform/win/WinKeys.h"

#include <algorithm>
#include <array>
#include <thread>

#include "platform/win/ConsoleKeys.h"

namespace vorbex::platform::win {

WinKeys::WinKeys() : input_(::GetStdHandle(STD_INPUT_HANDLE)) {
  if (input_ == nullptr || input_ == INVALID_HANDLE_VALUE) return;
  // The call succeeds only on a console handle, so it serves as the test for one and also saves
  // the mode that Restore puts back.
  if (::GetConsoleMode(input_, &originalMode_)) {
    kind_ = Kind::Console;
    console_ = true;
    // Keys one at a time and unechoed; Ctrl-C and Ctrl-Break stay the
    // console's signals, which end the run as SIGINT does on Linux.
    const DWORD mode =
        (originalMode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                             ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT)) |
        ENABLE_PROCESSED_INPUT;
    ::SetConsoleMode(input_, mode);
    return;
  }
  switch (::GetFileType(input_)) {
    case FILE_TYPE_PIPE:
      kind_ = Kind::Pipe;
      // Shared with the thread, which may outlive this object; the handle and event are filled in
      // before it starts.
      pipe_ = std::make_shared<PipeReader>();
      pipe_->input = input_;
      pipe_->arrived = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      // Blocked in ReadFile until the pipe ends or the process does.
      std::thread(ReadPipe, pipe_).detach();
      break;
    case FILE_TYPE_DISK: kind_ = Kind::File; break;
    default: break;  // a character device that is no console (NUL): no keys
  }
}

WinKeys::~WinKeys() { Restore(); }

// Null means there is nothing to wait on, as for a disk file, whose bytes can be read at once.
HANDLE WinKeys::WaitHandle() const {
  if (kind_ == Kind::Console) return input_;
  if (kind_ == Kind::Pipe) return pipe_->arrived;
  return nullptr;
}

void WinKeys::ReadPipe(std::shared_ptr<PipeReader> reader) {
  for (;;) {
    std::array<std::uint8_t, 16> bytes{};
    DWORD got = 0;
    // The blocking read stays outside the lock, so PumpPipe is not held up while no key comes.
    if (!::ReadFile(reader->input, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got == 0)
      return;  // the writer closed the pipe
    {
      const std::lock_guard<std::mutex> hold(reader->lock);
      // Keys beyond what the buffer holds are dropped, as a full PC
      // keyboard buffer drops them.
      for (DWORD i = 0; i < got && reader->bytes.size() < kCapacity; ++i)
        reader->bytes.push_back(bytes[i]);
    }
    ::SetEvent(reader->arrived);
  }
}

// Bytes that find the queue full stay with the reader for a later pump.
void WinKeys::PumpPipe() {
  const std::lock_guard<std::mutex> hold(pipe_->lock);
  while (!pipe_->bytes.empty() && !Full()) {
    keys_.push_back(pipe_->bytes.front());
    pipe_->bytes.pop_front();
  }
}

void WinKeys::Restore() {
  if (console_) ::SetConsoleMode(input_, originalMode_);
}

// The count is asked first because ReadConsoleInputW blocks when no record is there.
void WinKeys::PumpConsole() {
  std::array<INPUT_RECORD, 16> records{};
  for (;;) {
    DWORD waiting = 0;
    if (!::GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0 || Full()) return;
    DWORD got = 0;
    if (!::ReadConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()), &got))
      return;
    for (DWORD i = 0; i < got; ++i) {
      // Other records are read and dropped, or they would keep the console handle signalled.
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& event = records[i].Event.KeyEvent;
      AppendPcKey({event.bKeyDown != 0, event.wVirtualKeyCode,
                   static_cast<char16_t>(event.uChar.UnicodeChar), event.wRepeatCount},
                  keys_);
    }
  }
}

void WinKeys::PumpFile() {
  while (!ended_ && !Full()) {
    std::array<std::uint8_t, 16> bytes{};
    // With room for 5 keys it asks for 5 bytes, not 16, and the rest stay in the file.
    const DWORD want =
        std::min(static_cast<DWORD>(bytes.size()), static_cast<DWORD>(kCapacity - keys_.size()));
    DWORD got = 0;
    if (!::ReadFile(input_, bytes.data(), want, &got, nullptr) || got == 0) {
      // Set at the end of the file or on a failed read, after which the file is not read again.
      ended_ = true;
      return;
    }
    keys_.insert(keys_.end(), bytes.begin(), bytes.begin() + got);
  }
}

void WinKeys::Pump() {
  switch (kind_) {
    case Kind::Console: PumpConsole(); break;
    case Kind::Pipe: PumpPipe(); break;
    case Kind::File: PumpFile(); break;
    case Kind::None: break;
  }
}

bool WinKeys::KeyWaiting() {
  Pump();
  return !keys_.empty();
}

std::uint8_t WinKeys::TakeKey() {
  Pump();
  // A zero byte from a pipe or file also returns 0, so only KeyWaiting tells an empty queue apart.
  if (keys_.empty()) return 0;
  const std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace vorbex::platform::win
