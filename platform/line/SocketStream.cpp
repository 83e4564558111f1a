/*
 * Keeps one TCP session's state: whether it is up, what the environment watches it for, and when
 * it may next be polled. Note brings in the clock that the other methods compare against, so it
 * has to come first after a wait. Changes to receive interest, blocked output or the session's end
 * go through Watch, which derives the watched events anew.
 */
#include "platform/line/SocketStream.h"

#include <cerrno>

#include "platform/Environment.h"
#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

SocketStream::SocketStream(SocketHandle socket) : fd_(socket), nowMicros_(Env().NowMicros()) {}

SocketStream::~SocketStream() {
  // The watch is withdrawn while the descriptor is still open, since its number can be reused
  // after the close.
  if (watched_ != Readiness::None)
    Env().WatchDescriptor(WatchSocket(fd_, Readiness::None), Readiness::None);
  CloseGracefully(fd_);
}

void SocketStream::Watch() {
  Readiness events = Readiness::None;
  if (up_) {
    if (wanted_) events = events | Readiness::Input;
    if (sendBlocked_) events = events | Readiness::Output;
  }
  if (events == watched_) return;
  watched_ = events;
  Env().WatchDescriptor(WatchSocket(fd_, events), events);
}

void SocketStream::GoDown(const std::string& reason) {
  // A later call keeps the first reason and says nothing more.
  if (up_) {
    endReason_ = reason;
    if (const std::string said = opening_.TextLine(); !said.empty())
      endReason_ += ", saying \"" + said + "\"";
    Say(endReason_);
  }
  up_ = false;
  sendBlocked_ = false;
  Watch();
}

std::string SocketStream::ReasonFor(int error) {
  if (error == 0) return "the server closed the connection";
  // A send after the far side's reset fails with EPIPE.
  if (error == ECONNRESET || error == EPIPE) return "the connection was reset";
  return "the connection failed: " + SocketErrorText(error);
}

void SocketStream::SetReceiveInterest(bool wanted) {
  wanted_ = wanted;
  Watch();
}

std::optional<std::size_t> SocketStream::Send(std::span<const std::uint8_t> bytes) {
  const ssize_t sent = SendSome(fd_, bytes.data(), bytes.size());
  // Returns before Watch, whose calls could change the errno the caller reads.
  if (sent < 0 && !OnlyNotNow(errno)) return std::nullopt;
  const std::size_t count = sent < 0 ? 0 : static_cast<std::size_t>(sent);
  const bool blocked = count < bytes.size();
  // Only the start of a block sets the time of the last look, so repeated blocked sends do not
  // push the next check back.
  if (blocked && !sendBlocked_) lookedAtMicros_ = nowMicros_;
  sendBlocked_ = blocked;
  Watch();
  return count;
}

// Leaves the block in place; a Send that gets everything out clears it.
bool SocketStream::RoomAfterBlock() { return sendBlocked_ && Ready(Readiness::Output); }

bool SocketStream::Ready(Readiness wanted) {
  // Input and output looks share this spacing, and an early wake lets a single look skip it.
  if (!lookNow_ && nowMicros_ - lookedAtMicros_ < HostInput::kRetryMicros) return false;
  lookNow_ = false;
  lookedAtMicros_ = nowMicros_;
  const SocketEvents found = PollSocket(fd_, wanted, 0);
  // A broken socket counts as ready, so that the caller's next read or send meets the error.
  return found.result > 0 &&
         ((found.input && Includes(wanted, Readiness::Input)) ||
          (found.output && Includes(wanted, Readiness::Output)) || found.broken);
}

ssize_t SocketStream::Refill() {
  return input_.RefillWith(
      [this](std::uint8_t* into, std::size_t count) { return ReceiveSome(fd_, into, count); },
      nowMicros_);
}

void SocketStream::Note(ProgramMoment moment) {
  nowMicros_ = Env().NowMicros();
  if (moment == ProgramMoment::WokenEarly) {
    lookNow_ = true;
    input_.LookNow();
  } else if (moment == ProgramMoment::SleptOut && Includes(watched_, Readiness::Input) &&
             input_.Empty()) {
    input_.NoteQuiet(nowMicros_);
  }
}

std::uint64_t SocketStream::NextChangeMicros(TransmitSchedule& schedule) const {
  if (!up_) return 0;
  if (sendBlocked_) return nowMicros_ + HostInput::kRetryMicros;
  return schedule.WakeMicros(nowMicros_ * 1000);
}

}  // namespace vorbex::platform::line
