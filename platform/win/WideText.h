// UTF-8 names and texts to and from the UTF-16 of the Win32 wide calls.
#pragma once

#include <string>
#include <string_view>

namespace vorbex::platform::win {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace vorbex::platform::win
