// What the host's line providers of every system share: COMn's setting read
// from VORBEX_COMn (or the system's default device), a setting with a
// refused option not accepted (and a line opened with it anyway absent),
// the serial servers (tcp:, rfc2217:) opened alike, and what a port has to
// say written as one line on standard error, "COMn (device): text", each
// line once a run. A device that cannot be opened gives a line without
// carrier, and its reason is such a line. The system's own devices (ttys
// on Linux, COM devices on Windows) are the provider's part.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/line/LineNotice.h"
#include "platform/line/LineProvider.h"
#include "platform/line/PortSetting.h"

namespace vorbex::platform::line {

// Opens the serial server a tcp: or rfc2217: setting names; null with
// `failure` set when it cannot be. The line tells `notice` what it has to
// say meanwhile.
std::unique_ptr<LineBackend> OpenServerLine(const PortSetting& setting, std::string& failure,
                                            LineNotice notice = {});

class PortLines : public LineProvider {
 public:
  bool SettingAccepted(int comNumber) override;
  std::unique_ptr<LineBackend> Open(int comNumber) override;

 protected:
  // The value of VORBEX_COMn for COM `comNumber` (1 to 4), or the default.
  virtual std::string DeviceName(int comNumber) const = 0;
  // Opens a device of the system's own (DeviceKind::Path); null with
  // `failure` set when it cannot be. `say` is the port's notice.
  virtual std::unique_ptr<LineBackend> OpenDevice(int comNumber, const PortSetting& setting,
                                                  std::string& failure, const LineNotice& say) = 0;
  // Writes one whole line (ended by '\n') on standard error.
  virtual void WriteStandardError(const std::string& line) = 0;
  // Before the first open of the run.
  virtual void FirstOpen(int /*comNumber*/, const PortSetting& /*setting*/) {}

  // The exit chain may open the port again, and a session may end twice
  // over: each line is said once a run.
  void Say(int comNumber, const std::string& device, const std::string& text);

 private:
  std::set<std::string> said_;
  bool opened_ = false;
};

}  // namespace vorbex::platform::line
