/*
 * Drives a tty as a UART: a schedule of character times and the device's output queue together
 * decide when another byte fits, and the modem lines become the machine's inputs. Room confirmed
 * by one look at the queue is spent byte by byte before the next look. Once a hang-up is noted,
 * the inputs read as off, with or without clocal.
 */
#include "platform/line/SerialPortLine.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "platform/Environment.h"

namespace vorbex::platform::line {
namespace {
constexpr std::uint64_t kDrainPollMicros = 10'000;
}

SerialPortLine::SerialPortLine(std::unique_ptr<TerminalDevice> device, bool clocal)
    : SerialPortLine(std::move(device), clocal, nullptr) {}

SerialPortLine::SerialPortLine(std::unique_ptr<TerminalDevice> device, bool clocal,
                               std::unique_ptr<ModemLineSource> modemSource)
    : TerminalLine(std::move(device), TransmitSchedule::Reach{}),
      clocal_(clocal),
      modemSource_(std::move(modemSource)) {
  if (!modemSource_) modemSource_ = std::make_unique<DeviceModemLines>(Fd());
  // With clocal neither the line state nor the poller exists, and Inputs answers with fixed
  // values.
  if (clocal_) return;
  modemLines_.emplace(*modemSource_, Env().NowMicros());
  if (!modemLines_->HasCounters()) {
    poller_ = std::make_unique<ModemLinePoller>(
        *modemSource_, std::chrono::microseconds(ModemLineState::kFallbackMaxAgeMicros));
  }
}

// Drains here because in the base destructor virtual calls such as AwaitLastCharacters would no
// longer reach this class.
SerialPortLine::~SerialPortLine() { DrainOutput(); }

bool SerialPortLine::TransmitterFull(std::uint64_t nowNanos) {
  if (confirmedRoom_ > 0) return false;
  // A UART cannot send faster than its speed: while the schedule says the
  // FIFO is more than half full, the device need not be asked.
  if (Schedule().AboveWakeLevel(nowNanos)) return true;
  // A negative answer from the device counts as an empty queue.
  const std::size_t queued =
      static_cast<std::size_t>(std::max(Device().OutputQueued(), 0)) + HeldBytes();
  const std::size_t depth = Schedule().Depth();
  // With a depth of 16, 5 queued leaves room for 11, and 20 queued gives 0 instead of wrapping
  // around.
  confirmedRoom_ = queued < depth ? depth - queued : 0;
  Schedule().Restart(nowNanos, queued);
  return confirmedRoom_ == 0;
}

void SerialPortLine::NoteByteTaken() {
  if (confirmedRoom_ > 0) --confirmedRoom_;
}

void SerialPortLine::NoteWaitOver(ProgramMoment) {
  if (modemLines_) modemLines_->NoteWait();
}

void SerialPortLine::AwaitLastCharacters(std::uint64_t limitMicros) {
  // The limit is checked only between steps, so the wait can run past it by part of a step.
  while (Device().OutputQueued() > 0 && Env().NowMicros() < limitMicros) {
    Env().WaitUntil(Env().NowMicros() + kDrainPollMicros);
  }
}

std::uint64_t SerialPortLine::OwnNextChangeMicros() {
  if (const std::uint64_t retry = WriteRetryMicros(); retry != 0) return retry;
  const std::uint64_t nowNanos = NowMicros() * 1000;
  // TransmitterFull may restart the schedule from the device's queue, so the wake time is read
  // after it.
  if (HeldBytes() < Schedule().Depth() && !TransmitterFull(nowNanos)) return 0;
  // Rounded up, so the wake never comes before the room is there.
  return Schedule().AboveWakeLevel(nowNanos) ? Schedule().WakeLevelAtMicros() : 0;
}

ModemInputs SerialPortLine::Inputs() {
  if (HungUp()) return ModemInputs{};
  if (!modemLines_) return ModemInputs{true, true, true, false};
  const int lines = poller_ ? poller_->Lines() : modemLines_->Lines(NowMicros());
  // Lines that cannot be read any more read as off: the device may have
  // gone, which is worth saying once.
  if ((lines & TIOCM_CAR) == 0 && DeviceGone()) return ModemInputs{};
  return ModemInputs{(lines & TIOCM_CAR) != 0, (lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0,
                     (lines & TIOCM_RNG) != 0};
}

bool SerialPortLine::DeviceGone() {
  pollfd entry{Fd(), POLLIN, 0};
  // poll reports these three events unasked, and the zero timeout keeps it from waiting.
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
    NoteHangUp();
  return HungUp();
}

void SerialPortLine::NoteHungUp() {
  if (reportGone_) reportGone_(kGone);
}

void SerialPortLine::SetOutputs(bool dtr, bool rts) {
  int set = 0;
  int clear = 0;
  (dtr ? set : clear) |= TIOCM_DTR;
  (rts ? set : clear) |= TIOCM_RTS;
  if (set != 0) ::ioctl(Fd(), TIOCMBIS, &set);
  if (clear != 0) ::ioctl(Fd(), TIOCMBIC, &clear);
}

}  // namespace vorbex::platform::line
