// The first data bytes a serial server sent on a connection, kept so that
// the line can say what the server is: one that refused the session with a
// line of text before it closed ("Port already in use"), or a Telnet server
// reached as a raw stream. Pure: the backends feed it what they received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vorbex::platform::line {

class OpeningBytes {
 public:
  // Bytes kept; a session that carried more was not a refusal in words.
  static constexpr std::size_t kKept = 256;
  // The longest text quoted; a longer line is cut and ends in "...".
  static constexpr std::size_t kMostQuoted = 80;

  // Counts `data` and keeps what fits of it.
  void Add(std::span<const std::uint8_t> data);
  // The first line of text the server sent, when the session carried no
  // more than kKept bytes and that line is printable ASCII (the line end
  // CR or LF, or the end of what came); empty otherwise.
  std::string TextLine() const;
  // Whether the stream opens with a Telnet option request (IAC WILL or
  // IAC DO), which a Telnet server sends before anything else.
  bool OpensWithTelnet() const;
  std::size_t Count() const { return count_; }

 private:
  std::array<std::uint8_t, kKept> kept_{};
  std::size_t count_ = 0;  // bytes seen, kept or not (saturates past kKept)
};

}  // namespace vorbex::platform::line
