/*
 * Carries a serial line over one socket, with the codec between the socket's bytes and the line's.
 * Connect exchanges the greeting and waits for the server before it hands out a line, then settles
 * the pacing speed. Input runs from ReadSocket through TakeInput and TakeWire into data_, from
 * which Receive copies. Data, control commands and negotiation answers share the queue outgoing_,
 * so they leave in the order they were made, and Flush sends from it. Once the session is down,
 * held input can still be received, while output is accepted and dropped.
 */
#include "platform/line/Rfc2217Line.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

std::unique_ptr<Rfc2217Line> Rfc2217Line::Connect(const std::string& hostAndPort, bool clocal,
                                                  std::uint32_t bitsPerSecond, std::string& failure,
                                                  LineNotice notice) {
  const SocketHandle socket = ConnectTcp(hostAndPort, failure);
  if (socket == kNoSocket) return nullptr;
  std::unique_ptr<Rfc2217Line> line(new Rfc2217Line(socket, clocal, bitsPerSecond));
  if (!line->Negotiate(!clocal)) {
    // A session that ended here is a port that cannot be opened: its
    // reason is the failure, not a notice.
    failure = line->stream_.Up() ? "the server does not offer the COM port option (RFC 2217)"
                                 : line->stream_.EndReason();
    return nullptr;
  }
  // The notice is set before SettleSpeed, which may have to report through it that no speed is
  // known.
  line->stream_.SetNotice(std::move(notice));
  line->SettleSpeed();
  return line;
}

Rfc2217Line::Rfc2217Line(SocketHandle socket, bool clocal, std::uint32_t bitsPerSecond)
    : stream_(socket),
      clocal_(clocal),
      namedSpeed_(bitsPerSecond),
      schedule_(kNoSpeedBitsPerSecond) {
  // Only queued here; the first Flush in Negotiate sends it.
  outgoing_ = Rfc2217Codec::Greeting();
}

Rfc2217Line::~Rfc2217Line() {
  // The last bytes (the end run, an acknowledgement) must still go.
  while (stream_.Up() && !outgoing_.empty() &&
         PollSocket(stream_.Fd(), Readiness::Output, kConnectWaitMs).result > 0)
    Flush();
}

// Sends and reads in turn until everything wanted is known and the queue is empty, or the time is
// up. Only the agreement to the option decides the result: a server that agrees but reports no
// speed or modem state costs the full wait and still gives a line.
bool Rfc2217Line::Negotiate(bool needModemState) {
  // The program looks at the carrier first thing: it has to be known by then.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kNegotiationWaitMs);
  while (stream_.Up()) {
    Flush();
    // A reported speed of 0 counts as known here, so the wait ends; SettleSpeed then treats it as
    // no speed.
    const bool speedKnown = namedSpeed_ != 0 || codec_.BaudRate();
    const bool settled =
        codec_.ComPortAgreed() && speedKnown && (!needModemState || codec_.ModemState());
    if (settled && outgoing_.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Output is polled for only while something is queued. A socket with room is ready at once,
    // and the loop would spin instead of waiting for input.
    const Readiness wanted = outgoing_.empty() ? Readiness::Input : Readiness::InputOrOutput;
    const SocketEvents found = PollSocket(stream_.Fd(), wanted, static_cast<int>(left.count()));
    if (found.result > 0 && found.input) {
      // ReadSocket returns early unless a read is due; the poll has just shown that there is
      // input.
      stream_.Input().LookNow();
      ReadSocket();
    }
  }
  return stream_.Up() && codec_.ComPortAgreed();
}

void Rfc2217Line::SettleSpeed() {
  // No report and a report of 0 both become 0 and lead to the default. A named 9600 wins even if
  // the server reports 115200.
  const std::uint32_t reported = codec_.BaudRate().value_or(0);
  if (namedSpeed_ != 0) {
    speed_ = namedSpeed_;
  } else if (reported != 0) {
    speed_ = reported;
  } else {
    speed_ = kNoSpeedBitsPerSecond;
    stream_.Say("the server reports no speed; pacing at " + std::to_string(speed_) +
                " bit/s (name the port's speed with ,baud=N)");
  }
  schedule_.SetSpeed(speed_);
}

// Unsent output is discarded with its batch, but data_ is left alone so that Receive can still
// hand it out.
void Rfc2217Line::GoDown(const std::string& reason) {
  stream_.GoDown(reason);
  outgoing_.clear();
  batch_.Clear();
}

void Rfc2217Line::GoDownAfterSend(int error) {
  const std::string reason = SocketStream::ReasonFor(error);
  // Must be set before the last input is taken: TakeWire may queue answers and call Flush, which
  // would send on the failed socket and come back here.
  sendFailed_ = true;
  outgoing_.clear();
  stream_.ReadWhatIsLeft([this](std::span<const std::uint8_t>) { TakeInput(); });
  GoDown(reason);
}

bool Rfc2217Line::ReadSocket() {
  HostInput& input = stream_.Input();
  if (!input.ReadDue(stream_.NowMicros())) return stream_.Up();
  const ssize_t got = stream_.Refill();
  // Zero is the far side's close. A negative result that only means nothing is there yet is no
  // end, and the code goes on with what the input holds.
  if (got == 0 || (got < 0 && !OnlyNotNow(errno))) {
    GoDown(SocketStream::ReasonFor(got == 0 ? 0 : errno));
    return false;
  }
  TakeInput();
  return stream_.Up();
}

void Rfc2217Line::TakeInput() {
  // The buffer is emptied only when all of it has been taken, so dataStart_ never points into
  // moved bytes.
  if (dataStart_ == data_.size()) {
    data_.clear();
    dataStart_ = 0;
  }
  std::array<std::uint8_t, HostInput::kCapacity> wire{};
  const std::size_t count = stream_.Input().Take(wire);
  TakeWire(std::span<const std::uint8_t>(wire.data(), count));
}

void Rfc2217Line::TakeWire(std::span<const std::uint8_t> wire) {
  // A state not yet notified counts as no carrier, so only a carrier once seen can be reported
  // lost.
  const bool carrierBefore = (codec_.ModemState().value_or(0) & telnet::kModemCd) != 0;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> replies;
  codec_.Decode(wire, data, replies);
  stream_.Opening().Add(data);
  // The min keeps the unsigned subtraction from wrapping if more than the limit is held; room is
  // then 0. Data is stored before the fault check below, so bytes decoded ahead of a fault still
  // reach the program.
  const std::size_t room = kHeldDataLimit - std::min(kHeldDataLimit, data_.size() - dataStart_);
  data_.insert(data_.end(), data.begin(),
               data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
  if (!codec_.Fault().empty()) {
    GoDown(codec_.Fault());
    return;
  }
  const bool carrierAfter = (codec_.ModemState().value_or(0) & telnet::kModemCd) != 0;
  if (!clocal_ && carrierBefore && !carrierAfter)
    stream_.Say("the server reports the carrier lost");
  if (replies.empty()) return;
  // Bounds a server that keeps asking but does not read: its answers would otherwise pile up in
  // outgoing_.
  if (outgoing_.size() + replies.size() > kOutgoingHardLimit) {
    GoDown("the server does not take the answers to its requests");
    return;
  }
  outgoing_.insert(outgoing_.end(), replies.begin(), replies.end());
  Flush();
}

void Rfc2217Line::Flush() {
  if (!stream_.Up() || sendFailed_ || outgoing_.empty()) return;
  const std::optional<std::size_t> sent = stream_.Send(outgoing_);
  if (!sent) {
    GoDownAfterSend(errno);
    return;
  }
  if (*sent > 0) {
    // A send may take only part of the queue; the rest stays in front for the next Flush. When
    // nothing was sent, the batch keeps its age and count.
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(*sent));
    batch_.Clear();  // what is left over no longer counts as a batch
  }
}

void Rfc2217Line::Note(ProgramMoment moment) {
  stream_.Note(moment);
  // No later write may come to fill the batch while the program waits, so what is held goes now.
  if (moment == ProgramMoment::AboutToWait) Flush();
  if (moment == ProgramMoment::Serving &&
      batch_.HeldPast(OutputBatch::kHoldPastHandOverNanos, stream_.NowMicros() * 1000))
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
  // Saying yes keeps the program's output moving; Transmit then reports every byte taken and drops
  // it.
  if (!stream_.Up()) return true;  // nothing can be carried; the carrier is gone
  if (stream_.RoomAfterBlock()) Flush();
  return outgoing_.size() < kOutgoingLimit && !schedule_.Full(stream_.NowMicros() * 1000);
}

std::size_t Rfc2217Line::Transmit(std::span<const std::uint8_t> bytes) {
  if (!stream_.Up()) return bytes.size();
  const std::uint64_t nowNanos = stream_.NowMicros() * 1000;
  std::size_t taken = 0;
  // One byte at a time, so that the batch and the schedule count data bytes: a 255 takes two
  // places in outgoing_ but one in each of them. The result may be less than was offered, and the
  // caller keeps the rest.
  while (taken < bytes.size() && !batch_.Full() && outgoing_.size() < kOutgoingLimit) {
    Rfc2217Codec::EncodeData(bytes.subspan(taken, 1), outgoing_);
    batch_.Add(nowNanos);
    schedule_.Take(nowNanos);
    ++taken;
  }
  // If the socket takes nothing, the batch stays full, and the next call takes no byte but tries
  // to send again.
  if (batch_.Full()) Flush();
  return taken;
}

ModemInputs Rfc2217Line::Inputs() {
  if (!stream_.Up()) return {};
  if (clocal_) return ModemInputs{true, true, true, false};
  const std::uint8_t state = codec_.ModemState().value_or(0);
  // A state of 0xB0 gives carrier, CTS and DSR on and ring off. Before the first notification all
  // four are off.
  return ModemInputs{(state & telnet::kModemCd) != 0, (state & telnet::kModemCts) != 0,
                     (state & telnet::kModemDsr) != 0, (state & telnet::kModemRi) != 0};
}

void Rfc2217Line::SetOutputs(bool dtr, bool rts) {
  if (!stream_.Up()) return;
  // dtrSent_ and rtsSent_ start empty, which differs from both true and false, so the first call
  // sends both lines even when they are off.
  if (dtrSent_ != dtr)
    Rfc2217Codec::EncodeControl(dtr ? telnet::kDtrOn : telnet::kDtrOff, outgoing_);
  if (rtsSent_ != rts)
    Rfc2217Codec::EncodeControl(rts ? telnet::kRtsOn : telnet::kRtsOff, outgoing_);
  // Setting the same values again must not flush, or it would send a batch before its time.
  if (dtrSent_ == dtr && rtsSent_ == rts) return;
  dtrSent_ = dtr;
  rtsSent_ = rts;
  Flush();
}

LineSettings Rfc2217Line::Settings() { return LineSettings{speed_, CharacterFormat{}}; }

std::uint64_t Rfc2217Line::NextChangeMicros() { return stream_.NextChangeMicros(schedule_); }

}  // namespace vorbex::platform::line
