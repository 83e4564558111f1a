/*
 * Ends a run at most once, finishing the lines and the display before the console is restored; the
 * closing texts follow, each skipped when empty.
 */
#include "platform/host/RunEnding.h"

#include <string>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/console/Display.h"
#include "platform/hw/CurrentMachine.h"

namespace vorbex::platform::host {

namespace {

void WriteIfAny(const std::function<void(std::string_view)>& write, const std::string& text) {
  if (!text.empty()) write(text);
}

}  // namespace

bool EndRunOnce(const ConsoleAtEnd& console) {
  static bool ended = false;
  if (ended) return false;
  // Set before the first step, so a call coming back from a step below returns false.
  ended = true;
  hw::ShutdownCurrentMachine();
  console::FlushDisplay();
  console.finishDisplay();
  console.restoreConsole();
  WriteIfAny(console.writeError, TakeRefusedLogNoticeText());
  WriteIfAny(console.writeOutput, OutcomeLineText());
  WriteIfAny(console.writeError, EndNoticeText());
  WriteIfAny(console.writeError, FaultReportText());
  return true;
}

}  // namespace vorbex::platform::host
