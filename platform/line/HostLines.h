// The host's serial lines behind COM1 to COM4 on Linux (PortLines has
// what every system's lines share). VORBEX_COMn names the device
// behind COMn: the path of a character device (a serial tty or a
// pseudo-terminal slave), tcp:HOST:PORT (a raw byte stream) or
// rfc2217:HOST:PORT (a serial server's port through RFC 2217), optionally
// followed by options after commas (see PortSetting); unset, COMn is
// /dev/ttyS(n-1).
//
// A device that cannot be opened gives a line without carrier (the run then
// says "Carrier NOT Detected!"), and one line on standard error names the
// port, the device and the reason: missing, not permitted, busy (another
// program has it open or holds its lock file), or the system console. What
// a serial server's line says later (the session ended and why, see
// LineNotice) comes out the same way, each line once a run. A setting whose
// option is refused (unknown, a malformed speed, a speed for a device that
// has its own) is not accepted, and the line on standard error says why;
// the run asks before it uses the port and ends then (exit code 1). A line
// opened with such a setting anyway is absent.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/line/LineNotice.h"
#include "platform/line/PortLines.h"
#include "platform/line/PortSetting.h"
#include "platform/line/TerminalLine.h"

namespace vorbex::platform::line {

// The value of VORBEX_COMn for COM `comNumber` (1 to 4), or its default.
std::string HostDeviceName(int comNumber);

// Opens a terminal device with the backend of its kind: a SerialPortLine
// for a serial port, a PtyLine for a pseudo-terminal; null with `failure`
// set when it cannot be.
std::unique_ptr<TerminalLine> OpenTerminalLine(const std::string& path, bool clocal,
                                               std::string& failure,
                                               const DeviceClaimPlaces& places = {});

// Opens the device of a setting; null with `failure` set when it cannot be.
// A serial server's line tells `notice` what it has to say meanwhile.
std::unique_ptr<LineBackend> OpenHostDevice(const PortSetting& setting, std::string& failure,
                                            LineNotice notice = {});

class HostLines final : public PortLines {
 public:
  bool Present(int comNumber) override;

 private:
  std::string DeviceName(int comNumber) const override { return HostDeviceName(comNumber); }
  std::unique_ptr<LineBackend> OpenDevice(int comNumber, const PortSetting& setting,
                                          std::string& failure, const LineNotice& say) override;
  void WriteStandardError(const std::string& line) override;
  // The default device is named once, not again at restore.
  void FirstOpen(int comNumber, const PortSetting& setting) override;
};

}  // namespace vorbex::platform::line
