#include "platform/line/TcpLine.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Environment.h"
#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

std::unique_ptr<TcpLine> TcpLine::Connect(const std::string& hostAndPort, std::uint32_t bitsPerSecond,
                                          std::string& failure) {
  const int fd = ConnectTcp(hostAndPort, failure);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TcpLine>(new TcpLine(fd, bitsPerSecond != 0 ? bitsPerSecond : kDefaultBitsPerSecond));
}

TcpLine::TcpLine(int fd, std::uint32_t bitsPerSecond)
    : fd_(fd), bitsPerSecond_(bitsPerSecond), schedule_(bitsPerSecond) {
  now_ = Env().NowMicros();
  Watch();
}

TcpLine::~TcpLine() {
  if (watched_ != 0) Env().WatchDescriptor(fd_, 0);
  if (up_ && heldCount_ > 0) {
    // The last bytes (the end run, an acknowledgement) must still go.
    pollfd entry{fd_, POLLOUT, 0};
    while (heldCount_ > 0 && up_ && ::poll(&entry, 1, kConnectWaitMs) > 0) SendHeld();
  }
  CloseGracefully(fd_);
}

void TcpLine::Watch() {
  // Arriving bytes end a wait when the UART has room; a full socket ends
  // one when it drains.
  short events = 0;
  if (up_) {
    if (wanted_) events = static_cast<short>(events | POLLIN);
    if (sendBlocked_) events = static_cast<short>(events | POLLOUT);
  }
  if (events == watched_) return;
  watched_ = events;
  Env().WatchDescriptor(fd_, events);
}

void TcpLine::GoDown() {
  up_ = false;
  heldCount_ = 0;
  Watch();
}

bool TcpLine::Ready(short events) {
  if (!lookNow_ && now_ - lookedAt_ < HostInput::kRetryMicros) return false;
  lookNow_ = false;
  lookedAt_ = now_;
  pollfd entry{fd_, events, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void TcpLine::SendHeld() {
  if (heldCount_ == 0 || !up_) return;
  const ssize_t sent = ::send(fd_, held_.data(), heldCount_, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      GoDown();
      return;
    }
  } else {
    const auto count = static_cast<std::size_t>(sent);
    std::memmove(held_.data(), held_.data() + count, heldCount_ - count);
    heldCount_ -= count;
    heldSince_ = now_;
  }
  const bool blocked = heldCount_ > 0;
  if (blocked && !sendBlocked_) lookedAt_ = now_;
  sendBlocked_ = blocked;
  Watch();
}

void TcpLine::Note(MachineMoment moment) {
  now_ = Env().NowMicros();
  switch (moment) {
    case MachineMoment::WaitStarts:
      SendHeld();
      break;
    case MachineMoment::Service:
      if (heldCount_ > 0 && now_ - heldSince_ >= kHoldLimitMicros) SendHeld();
      break;
    case MachineMoment::WaitEnded:
      lookNow_ = true;
      input_.LookNow();
      break;
    case MachineMoment::WaitRanOut:
      if ((watched_ & POLLIN) != 0 && input_.Empty()) input_.NoteQuiet(now_);
      break;
  }
}

std::size_t TcpLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  // Bytes that came before the connection went down are still delivered.
  if (!input_.Empty()) return input_.Take(into);
  if (!up_ || !input_.ReadDue(now_)) return 0;
  const ssize_t got = input_.Refill(fd_, now_);
  if (got > 0) return input_.Take(into);
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) GoDown();
  return 0;
}

void TcpLine::SetReceiveInterest(bool wanted) {
  wanted_ = wanted;
  Watch();
}

bool TcpLine::CanAccept() {
  if (!up_) return true;  // nothing can be carried; the carrier is gone
  if (sendBlocked_ && Ready(POLLOUT)) SendHeld();
  return heldCount_ < kSegmentBytes && !schedule_.Full(now_ * 1000);
}

std::size_t TcpLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (!up_) return bytes.size();
  std::size_t taken = 0;
  if (heldCount_ == 0) heldSince_ = now_;
  while (taken < bytes.size() && heldCount_ < kSegmentBytes) {
    held_[heldCount_++] = bytes[taken++];
    schedule_.Take(now_ * 1000);
  }
  if (heldCount_ == kSegmentBytes) SendHeld();
  return taken;
}

std::uint64_t TcpLine::NextChangeMicros() {
  if (!up_) return 0;
  if (sendBlocked_) return now_ + HostInput::kRetryMicros;
  return schedule_.WakeMicros(now_ * 1000);
}

ModemInputs TcpLine::Inputs() { return ModemInputs{up_, up_, up_, false}; }

}  // namespace vorbex::platform::line
