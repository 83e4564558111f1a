// The disk calls on the Win32 handle a DosFile keeps in its int
// (WinFiles.cpp), with the Win32 error given as the errno that names the
// same failure.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "platform/HostDisk.h"
#include "platform/win/WinErrors.h"

namespace vorbex::platform {

ssize_t HostWriteToDisk(int fd, const std::uint8_t* bytes, std::size_t count) {
  // One WriteFile takes at most a DWORD's count; the caller writes the rest.
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  DWORD written = 0;
  if (!::WriteFile(LongToHandle(fd), bytes, chunk, &written, nullptr)) {
    errno = win::ErrnoFromWin32(::GetLastError());
    return -1;
  }
  return static_cast<ssize_t>(written);
}

// A handle of a kind, or on a file system, that has nothing to flush (a
// folder on FAT) refuses with ERROR_INVALID_FUNCTION: that is EINVAL, which
// the file services count as flushed, as fsync's on Linux.
int HostSyncToDisk(int fd) {
  if (::FlushFileBuffers(LongToHandle(fd))) return 0;
  const DWORD error = ::GetLastError();
  errno = error == ERROR_INVALID_FUNCTION ? EINVAL : win::ErrnoFromWin32(error);
  return -1;
}

void HostCloseFile(int fd) { ::CloseHandle(LongToHandle(fd)); }

}  // namespace vorbex::platform
