/*
 * Sorts Win32 error codes into errno values with one switch. It works only on the number passed
 * in, so the caller has to fetch GetLastError before another Win32 call can replace it.
 */
#include "platform/win/WinErrors.h"

#include <windows.h>

#include <cerrno>

namespace vorbex::platform::win {

int ErrnoFromWin32(std::uint32_t error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    // A file held by another program gives EACCES too, like a plain refusal.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_BUSY: return EBUSY;
    default: return EIO;
  }
}

}  // namespace vorbex::platform::win
