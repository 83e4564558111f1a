// CommPort on a Win32 COM device: `\\.\COMn` opened overlapped and
// exclusively (a port that another program has open fails with access
// denied; wine allows a second open). The speed and format stay as the
// port has them (`mode COM1: 115200,n,8,1` sets them, as stty does on
// Linux); the open only makes the port raw, as termios raw mode does:
// binary, no XON/XOFF, no CTS/DSR output flow control, no error
// replacement, DTR and RTS under the program's control.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/CommPort.h"

namespace vorbex::platform::win {

class Win32CommPort final : public CommPort {
 public:
  // Null with `failure` set (for a person) when the device cannot be used.
  static std::unique_ptr<Win32CommPort> Open(const std::string& path, std::string& failure);
  ~Win32CommPort() override;
  Win32CommPort(const Win32CommPort&) = delete;
  Win32CommPort& operator=(const Win32CommPort&) = delete;

  std::optional<Queues> QueryQueues() override;
  std::optional<std::size_t> Read(std::span<std::uint8_t> into) override;
  bool StartWrite(std::span<const std::uint8_t> bytes) override;
  WriteState PollWrite() override;
  bool FinishWrite(std::uint32_t millis) override;
  std::optional<line::ModemInputs> ModemStatus() override;
  bool SetOutputs(bool dtr, bool rts) override;
  EventState ArmEvent() override;
  EventState PollEvent() override;
  HostHandle EventHandle() const override { return reinterpret_cast<HostHandle>(event_.hEvent); }
  HostHandle PollTimer(std::uint32_t micros) override;
  line::LineSettings Settings() override { return settings_; }

 private:
  explicit Win32CommPort(HANDLE handle);
  bool MakeRaw(std::string& failure);

  HANDLE handle_;
  OVERLAPPED read_{};
  OVERLAPPED write_{};
  OVERLAPPED event_{};
  HANDLE timer_ = nullptr;
  std::vector<std::uint8_t> writing_;
  bool writePending_ = false;
  bool eventPending_ = false;
  bool eventFired_ = false;
  bool maskRefused_ = false;
  DWORD eventMask_ = 0;
  line::LineSettings settings_;
};

}  // namespace vorbex::platform::win
