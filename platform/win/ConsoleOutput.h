// Text out to a standard handle: a console takes it as UTF-16 through
// WriteConsoleW (so the glyphs show whatever the console's code page), a
// pipe or file takes the bytes as they are.
#pragma once

#include <windows.h>

#include <string_view>

namespace vorbex::platform::win {

class ConsoleOutput {
 public:
  explicit ConsoleOutput(DWORD standardHandle);
  bool IsConsole() const { return console_; }
  HANDLE Handle() const { return handle_; }
  // False when the text could not be written whole.
  bool Write(std::string_view utf8) const;

 private:
  HANDLE handle_;
  bool console_ = false;
};

}  // namespace vorbex::platform::win
