// Platform-internal: the record that the console services keep
// (Console.cpp), declared here so that the simulated platform can give each
// test a fresh console (sim/PlatformResets.h). The program uses Console.h.
#pragma once

#include <string>

#include "platform/console/TextScreen.h"

namespace vorbex::platform::console {

struct ConsoleState {
  TextScreen screen;
  bool directVideo = false;
  // Plain text: whether the current line has text, and the screen row the
  // plain text is on (an explicit cursor move to another row ends the line).
  bool lineOpen = false;
  int plainRow = 0;
  std::string transcript;
  bool outputFailed = false;
};

ConsoleState& TheConsoleState();

}  // namespace vorbex::platform::console
