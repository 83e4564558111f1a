// A host terminal device (a serial port or a pseudo-terminal slave), opened
// for this program alone and put in raw mode; what both terminal line
// backends stand on.
//
// Opening takes the device without making it the controlling terminal and
// keeps the speed (any rate, see LineSpeed), word length, parity and stop
// bits it has; CLOCAL is set so that the kernel leaves the carrier to us,
// and HUPCL is cleared so that DTR stays on after the program ends. The
// destructor puts the original settings back, still without HUPCL; it
// never flushes output (the line backend drains it first).
//
// The device is taken with a non-blocking flock() (a second VORBEX, or a
// terminal program that locks, finds it busy) and, on a serial port,
// TIOCEXCL (no further open() succeeds), cleared at the close. A
// pseudo-terminal gets only the flock: its cable holds the slave open, so
// an exclusive mark left by a killed run would lock out every later one.
// A device whose modem lines can be read is a serial port.
//
// Before the device is opened, two more claims are checked: the kernel's
// console is refused (see SystemConsole), and the device's UUCP lock file
// is taken, so that terminal programs and serial servers that lock by file
// and VORBEX keep off each other's ports (see UucpLock). The lock file goes
// with the device, after the descriptor is closed.
//
// A serial port is put in the driver's low-latency mode for the run
// (TIOCSSERIAL, ASYNC_LOW_LATENCY: ftdi_sio then sets its adapter's latency
// timer to 1 ms, so a short answer is not held back for up to 16 ms); the
// destructor turns it off again if it was off. A driver that refuses the
// request keeps its setting, silently.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line/LineBackend.h"
#include "platform/line/SystemConsole.h"
#include "platform/line/UucpLock.h"

namespace vorbex::platform::line {

// The reason given for a device that is the kernel's console.
inline constexpr const char* kSystemConsoleReason = "the system console is on this port";

// Where the claims on a device are looked up; tests name their own.
struct DeviceClaimPlaces {
  std::string lockDirectory = UucpLock::kSystemDirectory;
  std::string consoleList = kKernelConsoleList;
};

// Why open() failed with `error`, for a person, with the usual remedy
// where there is one: a device of the group dialout asks whether the user
// is in it (`deviceGroup`: the name of the device's group, empty when
// unknown).
std::string DescribeOpenFailure(int error, std::string_view deviceGroup);

class TerminalDevice {
 public:
  // Null when the device cannot be opened, is busy, is the system console
  // or is not a terminal; `failure` then says why, for a person.
  static std::unique_ptr<TerminalDevice> Open(const std::string& path, std::string& failure,
                                              const DeviceClaimPlaces& places = {});
  ~TerminalDevice();
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  int Fd() const { return fd_; }
  bool IsSerialPort() const { return isSerialPort_; }
  // The speed the device had at the open (9600 when it reads as none).
  std::uint32_t BitsPerSecond() const { return bitsPerSecond_; }
  LineSettings Settings() const;
  // Bytes in the device's output queue (TIOCOUTQ); 0 when it cannot say.
  int OutputQueued() const;

 private:
  TerminalDevice(int fd, const termios& original, bool isSerialPort, bool lowLatencyTurnedOn,
                 UucpLock lock);

  int fd_;
  termios original_;
  bool isSerialPort_;
  bool lowLatencyTurnedOn_;  // to be turned off at the close
  std::uint32_t bitsPerSecond_;
  UucpLock lock_;  // released after the descriptor is closed
};

}  // namespace vorbex::platform::line
