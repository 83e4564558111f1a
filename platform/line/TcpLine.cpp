/*
 * Paces a UART's output onto a connected TCP socket and feeds the socket's input back. Transmit
 * gathers bytes at the front of held_, with batch_ counting them, and SendHeld alone moves them to
 * the socket, whether the batch is full, a program moment calls for it or the line is closing.
 * Receive reads the socket only once the host buffer is empty. A failure in either direction ends
 * in GoDown, after which output is accepted and dropped.
 */
#include "platform/line/TcpLine.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/line/TcpConnect.h"

namespace vorbex::platform::line {

std::unique_ptr<TcpLine> TcpLine::Connect(const std::string& hostAndPort,
                                          std::uint32_t bitsPerSecond, std::string& failure,
                                          LineNotice notice) {
  const SocketHandle socket = ConnectTcp(hostAndPort, failure);
  if (socket == kNoSocket) return nullptr;
  std::unique_ptr<TcpLine> line(
      new TcpLine(socket, bitsPerSecond != 0 ? bitsPerSecond : kDefaultBitsPerSecond, hostAndPort));
  line->stream_.SetNotice(std::move(notice));
  return line;
}

TcpLine::TcpLine(SocketHandle socket, std::uint32_t bitsPerSecond, std::string hostAndPort)
    : stream_(socket),
      hostAndPort_(std::move(hostAndPort)),
      bitsPerSecond_(bitsPerSecond),
      schedule_(bitsPerSecond) {}

TcpLine::~TcpLine() {
  // A send may take only part, so this repeats; kConnectWaitMs bounds each wait for room, not the
  // whole loop.
  if (stream_.Up() && !batch_.Empty()) {
    // The last bytes (the end run, an acknowledgement) must still go.
    while (!batch_.Empty() && stream_.Up() &&
           PollSocket(stream_.Fd(), Readiness::Output, kConnectWaitMs).result > 0)
      SendHeld();
  }
}

void TcpLine::GoDown(const std::string& reason) {
  stream_.GoDown(reason);
  batch_.Clear();
}

void TcpLine::NoteReceived(std::span<const std::uint8_t> bytes) {
  OpeningBytes& opening = stream_.Opening();
  opening.Add(bytes);
  // One byte is too few to judge, so a first read of a single byte leaves the question open for
  // the next read. The flag then keeps later reads from repeating the notice.
  if (openingJudged_ || opening.Count() < 2) return;
  openingJudged_ = true;
  if (opening.OpensWithTelnet())
    stream_.Say("the server speaks Telnet; use rfc2217:" + hostAndPort_);
}

void TcpLine::SendHeld() {
  if (batch_.Empty() || !stream_.Up()) return;
  const std::optional<std::size_t> sent =
      stream_.Send(std::span<const std::uint8_t>(held_.data(), batch_.Count()));
  // errno is turned into text first, since the reads that follow may overwrite it.
  if (!sent) {
    // What the server sent before the connection went is still read: the
    // reason names its words, and the program gets its bytes.
    const std::string reason = SocketStream::ReasonFor(errno);
    stream_.ReadWhatIsLeft([this](std::span<const std::uint8_t> bytes) { NoteReceived(bytes); });
    GoDown(reason);
    return;
  }
  if (*sent > 0) {
    // After a short send the rest moves to the front: with 16 held and 4 sent, 12 bytes shift down
    // by 4, overlapping, hence memmove. Their hold time starts anew.
    std::memmove(held_.data(), held_.data() + *sent, batch_.Count() - *sent);
    batch_.Sent(*sent);
    batch_.Restart(stream_.NowMicros() * 1000);
  }
}

void TcpLine::Note(ProgramMoment moment) {
  stream_.Note(moment);
  if (moment == ProgramMoment::AboutToWait) SendHeld();
  if (moment == ProgramMoment::Serving &&
      batch_.HeldPast(OutputBatch::kHoldPastHandOverNanos, stream_.NowMicros() * 1000)) {
    SendHeld();
  }
}

std::size_t TcpLine::Receive(std::span<std::uint8_t> into) {
  if (into.empty()) return 0;
  HostInput& input = stream_.Input();
  if (input.Empty()) {
    if (!stream_.Up() || !input.ReadDue(stream_.NowMicros())) return 0;
    const ssize_t got = stream_.Refill();
    // Zero is the far side's orderly close; a negative result takes the line down only when errno
    // means more than "nothing yet".
    if (got == 0) GoDown(SocketStream::ReasonFor(0));
    if (got < 0 && !OnlyNotNow(errno)) GoDown(SocketStream::ReasonFor(errno));
    if (got <= 0) return 0;
    NoteReceived(input.Buffered());
  }
  // Bytes that came before the connection went down are still delivered.
  return input.Take(into);
}

void TcpLine::SetReceiveInterest(bool wanted) { stream_.SetReceiveInterest(wanted); }

bool TcpLine::CanAccept() {
  if (!stream_.Up()) return true;  // nothing can be carried; the carrier is gone
  if (stream_.RoomAfterBlock()) SendHeld();
  return !batch_.Full() && !schedule_.Full(stream_.NowMicros() * 1000);
}

// May take less than offered: with 14 held and 5 offered, 2 fill the batch, it is sent, and 2 is
// returned, leaving 3 to the caller.
std::size_t TcpLine::Transmit(std::span<const std::uint8_t> bytes) {
  if (!stream_.Up()) return bytes.size();
  const std::uint64_t nowNanos = stream_.NowMicros() * 1000;
  std::size_t taken = 0;
  while (taken < bytes.size() && !batch_.Full()) {
    held_[batch_.Count()] = bytes[taken++];
    batch_.Add(nowNanos);
    schedule_.Take(nowNanos);
  }
  if (batch_.Full()) SendHeld();
  return taken;
}

std::uint64_t TcpLine::NextChangeMicros() { return stream_.NextChangeMicros(schedule_); }

ModemInputs TcpLine::Inputs() {
  const bool up = stream_.Up();
  return ModemInputs{up, up, up, false};
}

}  // namespace vorbex::platform::line
