// The end of a run on the host, as every host's Terminate makes it: the
// serial lines drain what was written and close, the display shows its last
// frame, the console is put back as it was found, and then how the run
// ended is written: the refused logs' notice, the outcome line (the last
// line on standard output, below what the run left on the screen), the end
// notice and the fault report (standard error).
#pragma once

#include <functional>
#include <string_view>

namespace vorbex::platform::host {

// What the host's console does at the end.
struct ConsoleAtEnd {
  std::function<void()> finishDisplay;
  std::function<void()> restoreConsole;
  std::function<void(std::string_view)> writeOutput;
  std::function<void(std::string_view)> writeError;
};

// Ends the run once; false, doing nothing, when it has been ended already
// (a fault while ending comes back through Terminate).
bool EndRunOnce(const ConsoleAtEnd& console);

}  // namespace vorbex::platform::host
