#include "platform/line/Rfc2217Line.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

namespace {
constexpr std::uint32_t kUnknownSpeed = 9600;
// Output the socket would not take that makes the transmitter look full.
constexpr std::size_t kOutgoingLimit = 4096;
}  // namespace

std::unique_ptr<Rfc2217Line> Rfc2217Line::Connect(const std::string& hostAndPort, bool clocal,
                                                  std::string& failure) {
  const int fd = ConnectTcp(hostAndPort, failure);
  if (fd < 0) return nullptr;
  std::unique_ptr<Rfc2217Line> line(new Rfc2217Line(fd, clocal));
  if (!line->Negotiate(!clocal)) {
    failure = line->stream_.Up() ? "the server does not offer the COM port option (RFC 2217)"
                                 : "the server closed the connection";
    return nullptr;
  }
  return line;
}

Rfc2217Line::Rfc2217Line(int fd, bool clocal)
    : stream_(fd), clocal_(clocal), schedule_(kUnknownSpeed) {
  outgoing_ = Rfc2217Codec::Greeting();
}

Rfc2217Line::~Rfc2217Line() {
  // The last bytes (the end run, an acknowledgement) must still go.
  pollfd entry{stream_.Fd(), POLLOUT, 0};
  while (stream_.Up() && !outgoing_.empty() && ::poll(&entry, 1, kConnectWaitMs) > 0) Flush();
}

bool Rfc2217Line::Negotiate(bool needModemState) {
  // The program looks at the carrier first thing: it has to be known by then.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kNegotiationWaitMs);
  while (stream_.Up()) {
    Flush();
    const bool settled =
        codec_.ComPortAgreed() && codec_.BaudRate() && (!needModemState || codec_.ModemState());
    if (settled && outgoing_.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{stream_.Fd(), static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) > 0 && (entry.revents & POLLIN) != 0) {
      stream_.Input().LookNow();
      ReadSocket();
    }
  }
  if (!stream_.Up() || !codec_.ComPortAgreed()) return false;
  if (const auto speed = codec_.BaudRate(); speed && *speed != 0) schedule_.SetSpeed(*speed);
  return true;
}

void Rfc2217Line::GoDown() {
  stream_.GoDown();
  outgoing_.clear();
  heldData_ = 0;
}

bool Rfc2217Line::ReadSocket() {
  HostInput& input = stream_.Input();
  if (!input.ReadDue(stream_.Now())) return stream_.Up();
  const ssize_t got = input.Refill(stream_.Fd(), stream_.Now());
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    GoDown();
    return false;
  }
  if (dataStart_ == data_.size()) {
    data_.clear();
    dataStart_ = 0;
  }
  std::array<std::uint8_t, HostInput::kCapacity> wire{};
  const std::size_t count = input.Take(wire);
  std::vector<std::uint8_t> replies;
  codec_.Decode(std::span<const std::uint8_t>(wire.data(), count), data_, replies);
  if (!replies.empty()) {
    outgoing_.insert(outgoing_.end(), replies.begin(), replies.end());
    Flush();
  }
  return true;
}

void Rfc2217Line::Flush() {
  if (!stream_.Up() || outgoing_.empty()) return;
  const std::optional<std::size_t> sent = stream_.Send(outgoing_);
  if (!sent) {
    GoDown();
    return;
  }
  if (*sent > 0) {
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(*sent));
    heldData_ = 0;  // what is left over is no longer a batch being gathered
    heldSince_ = stream_.Now();
  }
}

void Rfc2217Line::Note(ProgramMoment moment) {
  stream_.Note(moment);
  if (moment == ProgramMoment::AboutToWait) Flush();
  if (moment == ProgramMoment::Serving && heldData_ > 0 &&
      stream_.Now() - heldSince_ >= kHoldLimitMicros)
    Flush();
}

std::size_t Rfc2217Line::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  // Data that came before the connection went down is still delivered.
  if (dataStart_ == data_.size() && stream_.Up()) ReadSocket();
  const std::size_t count = std::min(into.size(), data_.size() - dataStart_);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(dataStart_), count, into.begin());
  dataStart_ += count;
  return count;
}

void Rfc2217Line::SetReceiveInterest(bool wanted) { stream_.SetReceiveInterest(wanted); }

bool Rfc2217Line::CanAccept() {
  if (!stream_.Up()) return true;  // nothing can be carried; the carrier is gone
  if (stream_.RoomAfterBlock()) Flush();
  return outgoing_.size() < kOutgoingLimit && !schedule_.Full(stream_.Now() * 1000);
}

std::size_t Rfc2217Line::Transmit(std::span<const std::uint8_t> bytes) {
  if (!stream_.Up()) return bytes.size();
  const std::uint64_t nowNanos = stream_.Now() * 1000;
  std::size_t taken = 0;
  while (taken < bytes.size() && heldData_ < TransmitSchedule::kFifo &&
         outgoing_.size() < kOutgoingLimit) {
    if (heldData_ == 0) heldSince_ = stream_.Now();
    Rfc2217Codec::EncodeData(bytes.subspan(taken, 1), outgoing_);
    schedule_.Take(nowNanos);
    ++heldData_;
    ++taken;
  }
  if (heldData_ >= TransmitSchedule::kFifo) Flush();
  return taken;
}

ModemInputs Rfc2217Line::Inputs() {
  if (!stream_.Up()) return {};
  if (clocal_) return ModemInputs{true, true, true, false};
  const std::uint8_t state = codec_.ModemState().value_or(0);
  return ModemInputs{(state & telnet::kModemCd) != 0, (state & telnet::kModemCts) != 0,
                     (state & telnet::kModemDsr) != 0, (state & telnet::kModemRi) != 0};
}

void Rfc2217Line::SetOutputs(bool dtr, bool rts) {
  if (!stream_.Up()) return;
  if (dtrSent_ != dtr)
    Rfc2217Codec::EncodeControl(dtr ? telnet::kDtrOn : telnet::kDtrOff, outgoing_);
  if (rtsSent_ != rts)
    Rfc2217Codec::EncodeControl(rts ? telnet::kRtsOn : telnet::kRtsOff, outgoing_);
  if (dtrSent_ == dtr && rtsSent_ == rts) return;
  dtrSent_ = dtr;
  rtsSent_ = rts;
  Flush();
}

LineSettings Rfc2217Line::Settings() {
  const std::uint32_t speed = codec_.BaudRate().value_or(0);
  return LineSettings{speed != 0 ? speed : kUnknownSpeed, CharacterFormat{}};
}

std::uint64_t Rfc2217Line::NextChangeMicros() { return stream_.NextChangeMicros(schedule_); }

}  // namespace vorbex::platform::line
