/*
 * Collects a connection's first bytes across calls and judges them afterwards, as a line of text
 * or a Telnet opening.
 */
#include "platform/line/OpeningBytes.h"

#include <algorithm>

#include "platform/line/Rfc2217Codec.h"

namespace vorbex::platform::line {

void OpeningBytes::Add(std::span<const std::uint8_t> data) {
  if (count_ > kKept) return;
  const std::size_t room = kKept - std::min(count_, kKept);
  std::copy_n(data.begin(), std::min(room, data.size()), kept_.begin() + count_);
  // One past kKept marks an overflow: with 250 bytes counted, 10 more fill the last 6 places and
  // set the count to 257, after which TextLine gives nothing.
  count_ = std::min(count_ + data.size(), kKept + 1);
}

std::string OpeningBytes::TextLine() const {
  if (count_ > kKept) return {};
  std::string line;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::uint8_t byte = kept_[i];
    if (byte == '\r' || byte == '\n') break;
    if (byte < 0x20 || byte > 0x7E) return {};
    line.push_back(static_cast<char>(byte));
  }
  if (line.size() > kMostQuoted) line = line.substr(0, kMostQuoted) + "...";
  return line;
}

bool OpeningBytes::OpensWithTelnet() const {
  return count_ >= 2 && kept_[0] == telnet::kIac &&
         (kept_[1] == telnet::kWill || kept_[1] == telnet::kDo);
}

}  // namespace vorbex::platform::line
