// A connected, non-blocking TCP socket as a line backend uses it: whether it
// is still up, which readiness ends the machine's waits (arriving bytes
// while the program wants them, room while output is held back), polls
// spaced out as reads are, and a send that never waits.
//
// The backends on top (tcp:, rfc2217:) decide what goes out and when; this
// keeps the socket's side of it in one place, and the session's: why it
// ended (the server closed it, a reset, the server's own bytes past a
// bound), told once through the line's notice with what the server said
// first if that was a line of text (OpeningBytes). Destroying the stream
// stops watching the socket and closes it gracefully (CloseGracefully).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/line/HostInput.h"
#include "platform/line/HostSocket.h"
#include "platform/line/LineBackend.h"
#include "platform/line/LineNotice.h"
#include "platform/line/OpeningBytes.h"
#include "platform/line/TransmitSchedule.h"

namespace vorbex::platform::line {

class SocketStream {
 public:
  explicit SocketStream(SocketHandle socket);
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  SocketHandle Fd() const { return fd_; }
  bool Up() const { return up_; }
  // The environment's clock at the machine's last service or wait.
  std::uint64_t NowMicros() const { return nowMicros_; }
  HostInput& Input() { return input_; }

  // Where what the line has to say goes (none until set).
  void SetNotice(LineNotice notice) { notice_ = std::move(notice); }
  void Say(const std::string& text) const {
    if (notice_) notice_(text);
  }
  // The data bytes the server sent first, as the backend fed them in.
  OpeningBytes& Opening() { return opening_; }

  // The session is over for good, for `reason` (said once, with the text
  // the server sent first if any): nothing is watched any more.
  void GoDown(const std::string& reason);
  // Why it went down, as said; empty while up.
  const std::string& EndReason() const { return endReason_; }
  // The reason for a read or send that found the connection gone: `error`
  // is 0 for the server's orderly close, else the errno.
  static std::string ReasonFor(int error);
  void SetReceiveInterest(bool wanted);
  // Sends what the socket takes of `bytes` at once and returns how many
  // went; nullopt when the socket failed, errno saying why (the caller
  // goes down).
  std::optional<std::size_t> Send(std::span<const std::uint8_t> bytes);
  // Held-back output can go again (checked no more often than reads).
  bool RoomAfterBlock();
  // A look at the socket for `wanted`, spaced out as HostInput spaces out reads.
  bool Ready(Readiness wanted);
  // Reads once into Input(), which must be empty (but for
  // ReadWhatIsLeft): as HostInput::Refill.
  ssize_t Refill();
  // After a send found the connection gone, and before the backend goes
  // down: reads what the socket still holds into Input(), after what is
  // there, and hands `take` each read's bytes. A reset leaves what the
  // server sent before it readable (a line of text after which it reset
  // a client whose bytes it never read); without it the reason would not
  // name the server's words.
  template <typename Take>
  void ReadWhatIsLeft(Take take) {
    while (up_) {
      const ssize_t got = Refill();
      if (got <= 0) return;
      take(input_.Buffered().last(static_cast<std::size_t>(got)));
    }
  }

  // The clock, and the input's view of how a wait ended; a backend calls
  // this first from its own Note.
  void Note(ProgramMoment moment);
  // When the machine should look again: never once down, soon while output
  // is held back, else when the schedule wants the next byte.
  std::uint64_t NextChangeMicros(TransmitSchedule& schedule) const;

 private:
  void Watch();

  SocketHandle fd_;
  bool up_ = true;
  bool wanted_ = false;
  bool sendBlocked_ = false;
  Readiness watched_ = Readiness::None;
  std::uint64_t nowMicros_ = 0;
  bool lookNow_ = true;
  std::uint64_t lookedAtMicros_ = 0;
  HostInput input_;
  LineNotice notice_;
  OpeningBytes opening_;
  std::string endReason_;
};

}  // namespace vorbex::platform::line
