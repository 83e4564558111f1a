#include "platform/line/TcpLine.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Environment.h"

namespace vorbex::platform::line {

namespace {
constexpr int kConnectWaitMs = 3000;
}

std::unique_ptr<TcpLine> TcpLine::Connect(const std::string& hostAndPort) {
  const auto colon = hostAndPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostAndPort.size()) return nullptr;
  std::string host = hostAndPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = hostAndPort.substr(colon + 1);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return nullptr;
  std::unique_ptr<TcpLine> line;
  for (addrinfo* entry = found; entry != nullptr && !line; entry = entry->ai_next) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    line.reset(new TcpLine(fd));
  }
  ::freeaddrinfo(found);
  if (!line) return nullptr;
  // The program tests the carrier first thing; give the connection a moment
  // to come up before that.
  pollfd entry{line->fd_, POLLOUT, 0};
  ::poll(&entry, 1, kConnectWaitMs);
  line->lookNow_ = true;
  line->Check();
  line->Watch();
  return line;
}

TcpLine::~TcpLine() {
  if (watched_ != 0) Env().WatchDescriptor(fd_, 0);
  // close() lets the kernel deliver what is still queued for the far side.
  ::close(fd_);
}

void TcpLine::Watch() {
  // While connecting, the socket turning writable ends a wait (the carrier
  // comes up); afterwards arriving bytes do, when the UART has room.
  short events = 0;
  if (link_ == Link::Connecting) events = POLLOUT;
  if (link_ == Link::Up) {
    if (wanted_) events = static_cast<short>(events | POLLIN);
    if (sendBlocked_) events = static_cast<short>(events | POLLOUT);
  }
  if (events == watched_) return;
  watched_ = events;
  Env().WatchDescriptor(fd_, events);
}

void TcpLine::GoDown() {
  link_ = Link::Down;
  Watch();
}

bool TcpLine::Ready(short events) {
  if (!lookNow_ && now_ - lookedAt_ < HostInput::kRetryMicros) return false;
  lookNow_ = false;
  lookedAt_ = now_;
  pollfd entry{fd_, events, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void TcpLine::Note(MachineMoment moment) {
  if (moment == MachineMoment::WaitStarts) return;
  now_ = Env().NowMicros();
  if (moment == MachineMoment::WaitEnded) {
    lookNow_ = true;
    input_.LookNow();
  } else if (moment == MachineMoment::WaitRanOut && (watched_ & POLLIN) != 0 && input_.Empty()) {
    input_.NoteQuiet(now_);
  }
}

TcpLine::Link TcpLine::Check() {
  if (link_ != Link::Connecting) return link_;
  if (!Ready(POLLOUT)) return link_;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    GoDown();
  } else {
    link_ = Link::Up;
    Watch();
  }
  return link_;
}

std::size_t TcpLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  // Bytes that came before the connection went down are still delivered.
  if (!input_.Empty()) return input_.Take(into);
  if (Check() != Link::Up) return 0;
  if (!input_.ReadDue(now_)) return 0;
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
  switch (Check()) {
    case Link::Connecting:
      return false;
    case Link::Down:
      return true;  // nothing can be carried; the carrier is gone
    case Link::Up:
      break;
  }
  if (sendBlocked_ && Ready(POLLOUT)) {
    sendBlocked_ = false;
    Watch();
  }
  return !sendBlocked_;
}

std::size_t TcpLine::Transmit(std::span<const std::uint8_t> bytes) {
  const Link link = Check();
  if (link == Link::Down) return bytes.size();
  if (link != Link::Up || bytes.empty()) return 0;
  const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    GoDown();
    return 0;
  }
  const std::size_t taken = sent > 0 ? static_cast<std::size_t>(sent) : 0;
  if (taken < bytes.size()) {
    sendBlocked_ = true;
    lookedAt_ = now_;
    Watch();
  }
  return taken;
}

ModemInputs TcpLine::Inputs() {
  const bool up = Check() == Link::Up;
  return ModemInputs{up, up, up, false};
}

}  // namespace vorbex::platform::line
