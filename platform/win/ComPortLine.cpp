/*
 * Carries bytes and modem lines between a COM port and the UART, doing a little on each call and
 * waiting for the driver only on destruction. Receive empties input_ before Refill asks the driver
 * for more; Transmit gathers bytes in held_ until SendHeld hands them over as one write.
 * ServiceEvent turns a fired event into the two flags that make Receive and Inputs look at the
 * port at once. Fail is final: failed_ is never cleared.
 */
#include "platform/win/ComPortLine.h"

#include <algorithm>

namespace vorbex::platform::win {

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::uint64_t kQueueLookMicros = 1000;

}  // namespace

// The members are declared in this order and are initialised in it: settings_ needs port_, and
// schedule_ needs the speed in settings_.
ComPortLine::ComPortLine(std::unique_ptr<CommPort> port, bool clocal)
    : port_(std::move(port)),
      clocal_(clocal),
      settings_(port_->Settings()),
      schedule_(settings_.bitsPerSecond) {
  if (port_->ArmEvent() == CommPort::EventState::Refused) eventsRefused_ = true;
}

ComPortLine::~ComPortLine() {
  if (watching_) Env().WatchDescriptor(watched_, Readiness::None);
  if (failed_) return;
  // What was written goes out before the port closes; nothing is purged.
  if (WriteUnderWay()) port_->FinishWrite(kDrainMillis);
  // SendHeld starts nothing while a write is pending, so the wait above has to come first.
  SendHeld();
  port_->FinishWrite(kDrainMillis);
}

// UpdateWatch comes last because it reads failed_ to decide that nothing is to be watched any
// more.
void ComPortLine::Fail() {
  failed_ = true;
  heldCount_ = 0;
  writing_ = false;
  UpdateWatch();
}

void ComPortLine::UpdateWatch() {
  HostHandle wanted = 0;
  bool watch = receiveWanted_ && !failed_;
  if (watch) wanted = eventsRefused_ ? port_->PollTimer(kPollMicros) : port_->EventHandle();
  // With no watch before or after, the handles do not matter. A change from event to timer gets
  // past this test, and the old handle is dropped before the new one is watched.
  if (watch == watching_ && (!watch || wanted == watched_)) return;
  if (watching_) Env().WatchDescriptor(watched_, Readiness::None);
  watching_ = watch;
  watched_ = wanted;
  if (watch) Env().WatchDescriptor(watched_, Readiness::Input);
}

// On Windows the event fired because bytes came or a modem line changed:
// the modem status is looked at again and the wait is armed anew. Under
// wine an event wait that ends at once is refused from then on.
void ComPortLine::ServiceEvent() {
  if (eventsRefused_ || failed_) return;
  CommPort::EventState state = port_->PollEvent();
  if (state == CommPort::EventState::Fired) {
    modemLookNow_ = true;
    lookNow_ = true;
    // Arming can be refused too, so the new state replaces the old one and the check below covers
    // both the poll and this call.
    state = port_->ArmEvent();
  }
  if (state == CommPort::EventState::Refused) {
    eventsRefused_ = true;
    UpdateWatch();
  }
}

// Overwrites the buffer, so it may run only when inputStart_ has reached its end. On each path
// inputStart_ stays at or below input_.size(), which keeps the subtraction in Receive from
// wrapping.
void ComPortLine::Refill(std::uint64_t now) {
  lookNow_ = false;
  lookedAt_ = now;
  const std::optional<CommPort::Queues> queues = port_->QueryQueues();
  if (!queues) {
    Fail();
    return;
  }
  if (queues->input == 0) return;
  // With 5000 bytes waiting, 4096 are read now and the other 904 are left for a later call.
  input_.resize(std::min<std::size_t>(queues->input, kReadChunk));
  inputStart_ = 0;
  const std::optional<std::size_t> got = port_->Read(input_);
  if (!got) {
    input_.clear();
    Fail();
    return;
  }
  input_.resize(*got);
}

std::size_t ComPortLine::Receive(std::span<std::uint8_t> into) {
  if (failed_ || into.empty()) return 0;
  ServiceEvent();
  if (inputStart_ >= input_.size()) {
    const std::uint64_t now = Env().NowMicros();
    // Spares the driver a query on each call: after a look at 1,000,000 a call at 1,000,049
    // returns 0 and one at 1,000,050 asks again.
    if (!lookNow_ && now - lookedAt_ < kLookMicros) return 0;
    Refill(now);
  }
  const std::size_t count = std::min(into.size(), input_.size() - inputStart_);
  std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(inputStart_), count, into.begin());
  inputStart_ += count;
  return count;
}

void ComPortLine::SetReceiveInterest(bool wanted) {
  receiveWanted_ = wanted;
  UpdateWatch();
}

// Asking also updates the line: a finished write clears writing_ and a failed one fails the port.
bool ComPortLine::WriteUnderWay() {
  if (!writing_) return false;
  switch (port_->PollWrite()) {
    case CommPort::WriteState::Pending: return true;
    case CommPort::WriteState::Failed: Fail(); return false;
    case CommPort::WriteState::Idle: writing_ = false; return false;
  }
  return false;
}

void ComPortLine::SendHeld() {
  if (failed_ || heldCount_ == 0 || WriteUnderWay()) return;
  if (!port_->StartWrite(std::span(held_.data(), heldCount_))) {
    Fail();
    return;
  }
  writing_ = true;
  heldCount_ = 0;
}

bool ComPortLine::CanAccept() {
  if (failed_) return true;  // bytes go nowhere, as on a port without cable
  if (heldCount_ >= kMostHeld) return false;
  const std::uint64_t now = Env().NowMicros();
  if (schedule_.Full(now * 1000)) return false;
  // A driver that holds more than the schedule thinks (CTS held off, a
  // slower speed than it reported) has the last word.
  if (now - queueLookedAt_ >= kQueueLookMicros) {
    queueLookedAt_ = now;
    // A refused query is passed over here; Refill is where one fails the line. Held bytes are not
    // in the driver's queue yet, so they are added: 200 queued and 4 held restart the schedule at
    // 204.
    if (const auto queues = port_->QueryQueues(); queues && queues->output > schedule_.Depth()) {
      schedule_.Restart(now * 1000, queues->output + heldCount_);
      return !schedule_.Full(now * 1000);
    }
  }
  return true;
}

std::size_t ComPortLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (failed_) return bytes.size();
  const std::uint64_t nowNanos = Env().NowMicros() * 1000;
  std::size_t taken = 0;
  while (taken < bytes.size() && heldCount_ < kMostHeld && !schedule_.Full(nowNanos)) {
    // The hold time counts from the oldest held byte, so later ones must not move it.
    if (heldCount_ == 0) heldSince_ = nowNanos / 1000;
    schedule_.Take(nowNanos);
    held_[heldCount_++] = bytes[taken++];
  }
  if (heldCount_ >= line::TransmitSchedule::kFifo) SendHeld();
  return taken;
}

line::ModemInputs ComPortLine::Inputs() {
  if (failed_) return {};
  ServiceEvent();
  const std::uint64_t now = Env().NowMicros();
  if (!modemRefused_ && (modemLookNow_ || now - modemLookedAt_ >= kModemLookMicros)) {
    modemLookNow_ = false;
    modemLookedAt_ = now;
    if (const auto status = port_->ModemStatus()) {
      modem_ = *status;
    } else {
      modemRefused_ = true;  // wine: the port counts as clocal
    }
  }
  // The override goes on a copy, so modem_ keeps what the port reported.
  line::ModemInputs inputs = modem_;
  if (clocal_ || modemRefused_) {
    inputs.dcd = true;
    inputs.cts = true;
  }
  return inputs;
}

void ComPortLine::SetOutputs(bool dtr, bool rts) {
  // Without outputsKnown_ a first call with both lines off would match the initial values and
  // never reach the port.
  if (failed_ || (outputsKnown_ && dtr == dtr_ && rts == rts_)) return;
  outputsKnown_ = true;
  dtr_ = dtr;
  rts_ = rts;
  port_->SetOutputs(dtr, rts);  // refused under wine: nothing to drive
}

std::uint64_t ComPortLine::NextChangeMicros() {
  if (failed_) return 0;
  const bool writing = WriteUnderWay();
  const std::uint64_t now = Env().NowMicros();
  std::uint64_t next = schedule_.WakeMicros(now * 1000);
  // Zero means that no change is due, so it must not win the minimum.
  const auto sooner = [&next](std::uint64_t at) { next = next == 0 ? at : std::min(next, at); };
  if (heldCount_ > 0) sooner(heldSince_ + kHoldMicros);
  if (writing) sooner(now + kHoldMicros);
  // A look that is overdue is put just ahead of now: last look at 1,000,000 and now 1,003,000 give
  // 1,003,001, not 1,002,000.
  if (eventsRefused_ && receiveWanted_) sooner(std::max(lookedAt_ + kPollMicros, now + 1));
  return next;
}

void ComPortLine::Note(line::ProgramMoment moment) {
  switch (moment) {
    case line::ProgramMoment::Serving:
      if (heldCount_ > 0 && (heldCount_ >= line::TransmitSchedule::kFifo ||
                             Env().NowMicros() >= heldSince_ + kHoldMicros))
        SendHeld();
      break;
    case line::ProgramMoment::AboutToWait: SendHeld(); break;
    case line::ProgramMoment::WokenEarly:
      // Set here as well because ServiceEvent returns at once when events are refused, and the
      // wake may still mean bytes.
      lookNow_ = true;
      ServiceEvent();
      break;
    default: break;
  }
}

}  // namespace vorbex::platform::win
