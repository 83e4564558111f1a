/*
 * Looks up a standard handle once, takes it for a console if GetConsoleMode accepts it, and from
 * then on Write picks the matching call and repeats it until the whole text is out.
 */
#include "platform/win/ConsoleOutput.h"

#include <string>

#include "platform/win/WideText.h"

namespace vorbex::platform::win {

ConsoleOutput::ConsoleOutput(DWORD standardHandle) : handle_(::GetStdHandle(standardHandle)) {
  DWORD mode = 0;
  console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
             ::GetConsoleMode(handle_, &mode) != 0;
}

bool ConsoleOutput::Write(std::string_view utf8) const {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return false;
  if (console_) {
    const std::wstring wide = Wide(utf8);
    std::size_t done = 0;
    // One call may take only part of the text, so the next goes on from done, counted here in
    // UTF-16 units. Success with nothing written counts as failure, or the loop might never end.
    while (done < wide.size()) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle_, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                           &written, nullptr) ||
          written == 0)
        return false;
      done += written;
    }
    return true;
  }
  std::size_t done = 0;
  // The same loop, with done counted in bytes; an empty text succeeds without a call.
  while (done < utf8.size()) {
    DWORD written = 0;
    if (!::WriteFile(handle_, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written,
                     nullptr) ||
        written == 0)
      return false;
    done += written;
  }
  return true;
}

}  // namespace vorbex::platform::win
