#include "platform/line/SocketStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/Environment.h"
#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

SocketStream::SocketStream(int fd) : fd_(fd), nowMicros_(Env().NowMicros()) {}

SocketStream::~SocketStream() {
  if (watched_ != 0) Env().WatchDescriptor(fd_, Readiness::None);
  CloseGracefully(fd_);
}

void SocketStream::Watch() {
  short events = 0;
  if (up_) {
    if (wanted_) events = static_cast<short>(events | POLLIN);
    if (sendBlocked_) events = static_cast<short>(events | POLLOUT);
  }
  if (events == watched_) return;
  watched_ = events;
  Env().WatchDescriptor(fd_, ((events & POLLIN) != 0 ? Readiness::Input : Readiness::None) |
                                 ((events & POLLOUT) != 0 ? Readiness::Output : Readiness::None));
}

void SocketStream::GoDown(const std::string& reason) {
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
  return std::string("the connection failed: ") + std::strerror(error);
}

void SocketStream::SetReceiveInterest(bool wanted) {
  wanted_ = wanted;
  Watch();
}

std::optional<std::size_t> SocketStream::Send(std::span<const std::uint8_t> bytes) {
  const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
  const std::size_t count = sent < 0 ? 0 : static_cast<std::size_t>(sent);
  const bool blocked = count < bytes.size();
  if (blocked && !sendBlocked_) lookedAtMicros_ = nowMicros_;
  sendBlocked_ = blocked;
  Watch();
  return count;
}

bool SocketStream::RoomAfterBlock() { return sendBlocked_ && Ready(POLLOUT); }

bool SocketStream::Ready(short events) {
  if (!lookNow_ && nowMicros_ - lookedAtMicros_ < HostInput::kRetryMicros) return false;
  lookNow_ = false;
  lookedAtMicros_ = nowMicros_;
  pollfd entry{fd_, events, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void SocketStream::Note(ProgramMoment moment) {
  nowMicros_ = Env().NowMicros();
  if (moment == ProgramMoment::WokenEarly) {
    lookNow_ = true;
    input_.LookNow();
  } else if (moment == ProgramMoment::SleptOut && (watched_ & POLLIN) != 0 && input_.Empty()) {
    input_.NoteQuiet(nowMicros_);
  }
}

std::uint64_t SocketStream::NextChangeMicros(TransmitSchedule& schedule) const {
  if (!up_) return 0;
  if (sendBlocked_) return nowMicros_ + HostInput::kRetryMicros;
  return schedule.WakeMicros(nowMicros_ * 1000);
}

}  // namespace vorbex::platform::line
