// The errno that names the same failure as a Win32 error, so that a fault
// report reads as on Linux ("No such file or directory", "No space left on
// device"); EIO for errors that have no counterpart.
#pragma once

#include <cstdint>

namespace vorbex::platform::win {

int ErrnoFromWin32(std::uint32_t error);

}  // namespace vorbex::platform::win
