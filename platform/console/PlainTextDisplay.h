// Shows the console as plain text, for standard output that is a file or
// a pipe: no escape sequences, lines as the console ends them, code page
// 437 glyphs beyond ASCII in UTF-8.
#pragma once

#include <functional>
#include <string_view>

#include "platform/console/Display.h"

namespace vorbex::platform::console {

class PlainTextDisplay final : public Display {
 public:
  using Writer = std::function<bool(std::string_view)>;
  explicit PlainTextDisplay(Writer writer) : writer_(std::move(writer)) {}
  void Present(const ScreenImage&) override {}
  bool Text(std::string_view text) override;

 private:
  Writer writer_;
};

}  // namespace vorbex::platform::console
