// A connected, non-blocking TCP socket as a line backend uses it: whether it
// is still up, which readiness ends the machine's waits (arriving bytes
// while the program wants them, room while output is held back), polls
// spaced out as reads are, and a send that never waits.
//
// The backends on top (tcp:, rfc2217:) decide what goes out and when; this
// keeps the socket's side of it in one place. Destroying the stream stops
// watching the socket and closes it gracefully (CloseGracefully).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/line/HostInput.h"
#include "platform/line/LineBackend.h"
#include "platform/line/TransmitSchedule.h"

namespace vorbex::platform::line {

class SocketStream {
 public:
  explicit SocketStream(int fd);
  ~SocketStream();
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  int Fd() const { return fd_; }
  bool Up() const { return up_; }
  // The environment's clock at the machine's last service or wait.
  std::uint64_t Now() const { return now_; }
  HostInput& Input() { return input_; }

  // The connection is gone for good: nothing is watched any more.
  void GoDown();
  void SetReceiveInterest(bool wanted);
  // Sends what the socket takes of `bytes` at once and returns how many
  // went; nullopt when the socket failed (the caller goes down).
  std::optional<std::size_t> Send(std::span<const std::uint8_t> bytes);
  // Held-back output can go again (checked no more often than reads).
  bool RoomAfterBlock();
  // poll() for `events`, spaced out as HostInput spaces out reads.
  bool Ready(short events);

  // The clock, and the input's view of how a wait ended; a backend calls
  // this first from its own Note.
  void Note(ProgramMoment moment);
  // When the machine should look again: never once down, soon while output
  // is held back, else when the schedule wants the next byte.
  std::uint64_t NextChangeMicros(TransmitSchedule& schedule) const;

 private:
  void Watch();

  int fd_;
  bool up_ = true;
  bool wanted_ = false;
  bool sendBlocked_ = false;
  short watched_ = 0;
  std::uint64_t now_ = 0;
  bool lookNow_ = true;
  std::uint64_t lookedAt_ = 0;
  HostInput input_;
};

}  // namespace vorbex::platform::line
