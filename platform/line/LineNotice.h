// What a line backend tells the user about its port while the port is in
// use: why a serial server's session ended, what the server did not say (no
// speed), what it speaks. HostLines writes each as one line on standard
// error, "COMn (device): text", at most once a run; an empty notice says
// nothing (tests that do not listen).
#pragma once

#include <functional>
#include <string>

namespace vorbex::platform::line {

using LineNotice = std::function<void(const std::string& text)>;

}  // namespace vorbex::platform::line
