// Where a machine's serial lines come from: the host's devices (HostLines)
// or, in tests, lines whose far end is the test.
#pragma once

#include <memory>

#include "platform/line/LineBackend.h"

namespace vorbex::platform::line {

class LineProvider {
 public:
  virtual ~LineProvider() = default;
  // Whether the BIOS would have found COM `comNumber` (1 to 4) at boot.
  virtual bool Present(int comNumber) = 0;
  // Whether the line behind COM `comNumber` is set up so that it can be
  // opened; when it is not, the provider has said why (on the host, one line
  // on standard error).
  virtual bool SettingAccepted(int /*comNumber*/) { return true; }
  // Opens the line behind COM `comNumber`; never null (a line that cannot
  // be opened, or whose setting is refused, is one without carrier).
  virtual std::unique_ptr<LineBackend> Open(int comNumber) = 0;
};

}  // namespace vorbex::platform::line
