#include "platform/win/Win32CommPort.h"

#include <algorithm>

#include "platform/win/WideText.h"

namespace vorbex::platform::win {

namespace {

constexpr DWORD kReadWaitMillis = 100;
constexpr DWORD kEvents = EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD;

std::string OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such device";
    // Windows opens a COM port for one program at a time.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "busy: another program has the port open";
    default: return "cannot be opened (Windows error " + std::to_string(error) + ")";
  }
}

line::Parity ParityOf(BYTE parity) {
  switch (parity) {
    case ODDPARITY: return line::Parity::Odd;
    case EVENPARITY: return line::Parity::Even;
    default: return line::Parity::None;
  }
}

}  // namespace

std::unique_ptr<Win32CommPort> Win32CommPort::Open(const std::string& path, std::string& failure) {
  const HANDLE handle =
      ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failure = OpenFailure(::GetLastError());
    return nullptr;
  }
  std::unique_ptr<Win32CommPort> port(new Win32CommPort(handle));
  if (!port->MakeRaw(failure)) return nullptr;
  return port;
}

Win32CommPort::Win32CommPort(HANDLE handle) : handle_(handle) {
  // Manual-reset events: an operation's completion stays visible until the
  // next one starts.
  read_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  event_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

Win32CommPort::~Win32CommPort() {
  // An event wait under way ends when the mask is cleared.
  ::SetCommMask(handle_, 0);
  if (eventPending_) {
    DWORD ignored = 0;
    ::GetOverlappedResult(handle_, &event_, &ignored, TRUE);
  }
  ::CloseHandle(handle_);
  for (HANDLE event : {read_.hEvent, write_.hEvent, event_.hEvent, timer_}) {
    if (event != nullptr) ::CloseHandle(event);
  }
}

bool Win32CommPort::MakeRaw(std::string& failure) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle_, &dcb)) {
    failure = "not a serial port";
    return false;
  }
  settings_.bitsPerSecond = dcb.BaudRate;
  settings_.format.dataBits = dcb.ByteSize;
  settings_.format.parity = ParityOf(dcb.Parity);
  settings_.format.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
  // BaudRate, ByteSize, Parity and StopBits are written back as read.
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  ::SetCommState(handle_, &dcb);
  // A read returns at once with what is there; reads never ask for more
  // than ClearCommError reported, which is what makes wine's reads
  // (which ignore this) complete too.
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
  ::SetCommTimeouts(handle_, &timeouts);
  // Windows: the event waits below. Wine: the modem-line events are
  // refused here or at the first wait.
  maskRefused_ = !::SetCommMask(handle_, kEvents);
  return true;
}

std::optional<CommPort::Queues> Win32CommPort::QueryQueues() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle_, &errors, &status)) return std::nullopt;
  return Queues{status.cbInQue, status.cbOutQue};
}

std::optional<std::size_t> Win32CommPort::Read(std::span<std::uint8_t> into) {
  ::ResetEvent(read_.hEvent);
  DWORD got = 0;
  if (!::ReadFile(handle_, into.data(), static_cast<DWORD>(into.size()), &got, &read_)) {
    if (::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    // The bytes are there, so the read completes at once; a read that
    // does not is cancelled rather than left waiting.
    if (::WaitForSingleObject(read_.hEvent, kReadWaitMillis) != WAIT_OBJECT_0) ::CancelIo(handle_);
    if (!::GetOverlappedResult(handle_, &read_, &got, TRUE) &&
        ::GetLastError() != ERROR_OPERATION_ABORTED)
      return std::nullopt;
  }
  return got;
}

bool Win32CommPort::StartWrite(std::span<const std::uint8_t> bytes) {
  writing_.assign(bytes.begin(), bytes.end());
  ::ResetEvent(write_.hEvent);
  DWORD written = 0;
  if (::WriteFile(handle_, writing_.data(), static_cast<DWORD>(writing_.size()), &written,
                  &write_)) {
    writePending_ = false;
    return true;
  }
  if (::GetLastError() != ERROR_IO_PENDING) return false;
  writePending_ = true;
  return true;
}

CommPort::WriteState Win32CommPort::PollWrite() {
  if (!writePending_) return WriteState::Idle;
  DWORD written = 0;
  if (::GetOverlappedResult(handle_, &write_, &written, FALSE)) {
    writePending_ = false;
    return WriteState::Idle;
  }
  if (::GetLastError() == ERROR_IO_INCOMPLETE) return WriteState::Pending;
  writePending_ = false;
  return WriteState::Failed;
}

bool Win32CommPort::FinishWrite(std::uint32_t millis) {
  if (writePending_) ::WaitForSingleObject(write_.hEvent, millis);
  return PollWrite() != WriteState::Pending;
}

std::optional<line::ModemInputs> Win32CommPort::ModemStatus() {
  DWORD status = 0;
  // Wine on a pseudo-terminal refuses it with error 50 (ERROR_NOT_SUPPORTED).
  if (!::GetCommModemStatus(handle_, &status)) return std::nullopt;
  return line::ModemInputs{(status & MS_RLSD_ON) != 0, (status & MS_CTS_ON) != 0,
                           (status & MS_DSR_ON) != 0, (status & MS_RING_ON) != 0};
}

bool Win32CommPort::SetOutputs(bool dtr, bool rts) {
  const bool dtrSet = ::EscapeCommFunction(handle_, dtr ? SETDTR : CLRDTR) != 0;
  const bool rtsSet = ::EscapeCommFunction(handle_, rts ? SETRTS : CLRRTS) != 0;
  return dtrSet && rtsSet;
}

CommPort::EventState Win32CommPort::ArmEvent() {
  if (maskRefused_) return EventState::Refused;
  // On Windows a wait that ends at once reports an event recorded since
  // the last wait (bytes that a read may already have taken); armed again
  // at once, it waits. Wine's waits on an empty queue end at once every
  // time (with error 995, or done with nothing waiting): twice in a row
  // means the port will not wait for events.
  for (int attempt = 0; attempt < 2; ++attempt) {
    eventFired_ = false;
    eventPending_ = false;
    ::ResetEvent(event_.hEvent);
    eventMask_ = 0;
    if (!::WaitCommEvent(handle_, &eventMask_, &event_)) {
      if (::GetLastError() != ERROR_IO_PENDING) break;  // wine: refused
      eventPending_ = true;
      return EventState::Pending;
    }
    const auto queues = QueryQueues();
    const bool nothingHappened =
        (eventMask_ & (EV_CTS | EV_DSR | EV_RLSD)) == 0 && queues && queues->input == 0;
    if (!nothingHappened) {
      eventFired_ = true;
      ::SetEvent(event_.hEvent);
      return EventState::Fired;
    }
  }
  maskRefused_ = true;
  return EventState::Refused;
}

CommPort::EventState Win32CommPort::PollEvent() {
  if (maskRefused_) return EventState::Refused;
  if (eventFired_) return EventState::Fired;
  if (!eventPending_) return EventState::Pending;
  DWORD ignored = 0;
  if (::GetOverlappedResult(handle_, &event_, &ignored, FALSE)) {
    eventPending_ = false;
    eventFired_ = true;
    return EventState::Fired;
  }
  if (::GetLastError() == ERROR_IO_INCOMPLETE) return EventState::Pending;
  // Wine: a wait on an empty queue ends at once with error 995.
  eventPending_ = false;
  maskRefused_ = true;
  return EventState::Refused;
}

HostHandle Win32CommPort::PollTimer(std::uint32_t micros) {
  if (timer_ == nullptr) {
    timer_ = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(micros) * 10;  // relative, in 100 ns
    ::SetWaitableTimer(timer_, &due, static_cast<LONG>(std::max<std::uint32_t>(1, micros / 1000)),
                       nullptr, nullptr, FALSE);
  }
  return reinterpret_cast<HostHandle>(timer_);
}

}  // namespace vorbex::platform::win
