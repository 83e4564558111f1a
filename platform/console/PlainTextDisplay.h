// Shows the console as plain text, for standard output that is a file or
// a pipe: no escape sequences, lines as the console ends them, code page
// 437 glyphs beyond ASCII in UTF-8.
//
// The text is collected and written when the console flushes (before every
// wait and at exit) or when a good deal of it has piled up, so that a
// status update of a few fields costs one write rather than one per field.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/console/Display.h"

namespace vorbex::platform::console {

class PlainTextDisplay final : public Display {
 public:
  using Writer = std::function<bool(std::string_view)>;
  explicit PlainTextDisplay(Writer writer) : writer_(std::move(writer)) {}
  void Present(const ScreenImage&) override {}
  bool Text(std::string_view text) override;
  bool Flush() override;

 private:
  static constexpr std::size_t kFlushAtBytes = 4096;
  Writer writer_;
  std::string pending_;
};

}  // namespace vorbex::platform::console
