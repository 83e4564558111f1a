// Writes the console's text to standard output or standard error.
//
// The terminating signals' handlers are installed without SA_RESTART, so a
// write that waits for a reader is interrupted by a signal. Such a wait
// means nobody reads the output (a pipe nobody drains, a terminal whose
// output is stopped): the writer then gives up and drops every later text
// for the rest of the run, so that neither the signal's end nor the exit
// path's own output can wait on it again. Once a signal has arrived, text
// that the descriptor cannot take at once is given up the same way. A pipe
// whose reader has gone (`vorbex S1 F | head -1`) is given up as well: the
// run goes on without its console, and its exit code tells the outcome.
// Dropped text counts as written: it is not a console-write fault.
#pragma once

#include <string_view>

namespace vorbex::platform::host {

class ConsoleWriter {
 public:
  explicit ConsoleWriter(int fd) : fd_(fd) {}

  // Writes all of `text`, or gives up as above; false with errno set when
  // the descriptor fails.
  bool Write(std::string_view text);

 private:
  bool WritableNow() const;
  // For a descriptor that another program made non-blocking: false when a
  // signal ended the wait.
  bool WaitWritable() const;

  int fd_;
  bool gaveUp_ = false;
};

}  // namespace vorbex::platform::host
