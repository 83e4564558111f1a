#include "platform/line/TcpLine.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

std::unique_ptr<TcpLine> TcpLine::Connect(const std::string& hostAndPort,
                                          std::uint32_t bitsPerSecond, std::string& failure) {
  const int fd = ConnectTcp(hostAndPort, failure);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TcpLine>(
      new TcpLine(fd, bitsPerSecond != 0 ? bitsPerSecond : kDefaultBitsPerSecond));
}

TcpLine::TcpLine(int fd, std::uint32_t bitsPerSecond)
    : stream_(fd), bitsPerSecond_(bitsPerSecond), schedule_(bitsPerSecond) {}

TcpLine::~TcpLine() {
  if (stream_.Up() && heldCount_ > 0) {
    // The last bytes (the end run, an acknowledgement) must still go.
    pollfd entry{stream_.Fd(), POLLOUT, 0};
    while (heldCount_ > 0 && stream_.Up() && ::poll(&entry, 1, kConnectWaitMs) > 0) SendHeld();
  }
}

void TcpLine::GoDown() {
  stream_.GoDown();
  heldCount_ = 0;
}

void TcpLine::SendHeld() {
  if (heldCount_ == 0 || !stream_.Up()) return;
  const std::optional<std::size_t> sent =
      stream_.Send(std::span<const std::uint8_t>(held_.data(), heldCount_));
  if (!sent) {
    GoDown();
    return;
  }
  if (*sent > 0) {
    std::memmove(held_.data(), held_.data() + *sent, heldCount_ - *sent);
    heldCount_ -= *sent;
    heldSince_ = stream_.Now();
  }
}

void TcpLine::Note(ProgramMoment moment) {
  stream_.Note(moment);
  if (moment == ProgramMoment::AboutToWait) SendHeld();
  if (moment == ProgramMoment::Serving && heldCount_ > 0 &&
      stream_.Now() - heldSince_ >= kHoldLimitMicros) {
    SendHeld();
  }
}

std::size_t TcpLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  HostInput& input = stream_.Input();
  // Bytes that came before the connection went down are still delivered.
  if (!input.Empty()) return input.Take(into);
  if (!stream_.Up() || !input.ReadDue(stream_.Now())) return 0;
  const ssize_t got = input.Refill(stream_.Fd(), stream_.Now());
  if (got > 0) return input.Take(into);
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) GoDown();
  return 0;
}

void TcpLine::SetReceiveInterest(bool wanted) { stream_.SetReceiveInterest(wanted); }

bool TcpLine::CanAccept() {
  if (!stream_.Up()) return true;  // nothing can be carried; the carrier is gone
  if (stream_.RoomAfterBlock()) SendHeld();
  return heldCount_ < kSegmentBytes && !schedule_.Full(stream_.Now() * 1000);
}

std::size_t TcpLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (!stream_.Up()) return bytes.size();
  std::size_t taken = 0;
  if (heldCount_ == 0) heldSince_ = stream_.Now();
  while (taken < bytes.size() && heldCount_ < kSegmentBytes) {
    held_[heldCount_++] = bytes[taken++];
    schedule_.Take(stream_.Now() * 1000);
  }
  if (heldCount_ == kSegmentBytes) SendHeld();
  return taken;
}

std::uint64_t TcpLine::NextChangeMicros() { return stream_.NextChangeMicros(schedule_); }

ModemInputs TcpLine::Inputs() {
  const bool up = stream_.Up();
  return ModemInputs{up, up, up, false};
}

}  // namespace vorbex::platform::line
