// DOS-like file services on Win32 file handles, never through the C
// runtime, whose text mode would turn received bytes 0A into 0D 0A and
// whose _open cannot open a folder for the folder flush.
//
// A DosFile keeps its handle in the int the interface has: a Win32 kernel
// handle has 32 significant bits, so HandleToLong and LongToHandle carry it
// there and back, and INVALID_HANDLE_VALUE is the -1 of a closed file.
//
// Result codes from the Win32 error: ERROR_FILE_NOT_FOUND 2,
// ERROR_PATH_NOT_FOUND and ERROR_INVALID_NAME 3, ERROR_TOO_MANY_OPEN_FILES
// 4, ERROR_INVALID_HANDLE 6, ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS 80,
// everything else 5. The fault report's OS error is the errno that names
// the same failure (WinErrors.h), so both builds report as on Linux.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/DiskWrites.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/win/WideText.h"
#include "platform/win/WinErrors.h"

namespace vorbex::platform {

struct FileAccess {
  static int& Fd(DosFile& file) { return file.fd_; }
};

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::int64_t kEndMarkWindow = 128;

HANDLE HandleOf(int fd) { return LongToHandle(fd); }
int StoredHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : HandleToLong(handle);
}

std::uint16_t ResultFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return kResultOk;
    case ERROR_FILE_NOT_FOUND: return ResultCode(Fault::FileNotFound);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE: return ResultCode(Fault::PathNotFound);
    case ERROR_TOO_MANY_OPEN_FILES: return ResultCode(Fault::TooManyOpenFiles);
    case ERROR_INVALID_HANDLE: return ResultCode(Fault::InvalidHandle);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ResultCode(Fault::FileExists);
    default: return ResultCode(Fault::AccessDenied);
  }
}

[[noreturn]] void Fail(Fault fault, std::string_view operation, const std::string& name,
                       DWORD error) {
  RaiseRunTimeFault(fault, operation, name, win::ErrnoFromWin32(error));
}

HANDLE RequireOpen(DosFile& file, std::string_view operation) {
  const int fd = FileAccess::Fd(file);
  if (fd < 0) Fail(Fault::FileNotOpen, operation, file.Name(), 0);
  return HandleOf(fd);
}

// Other programs may read, write and delete the file while it is open, as
// they may on Linux.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder opened without FILE_FLAG_BACKUP_SEMANTICS fails with access
// denied (5), as a DOS open of a directory does.
HANDLE OpenHandle(const std::string& name, DWORD access, DWORD disposition) {
  return ::CreateFileW(win::Wide(name).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The folder part of a name: "." for a bare name, "C:" stays "C:\".
std::string FolderOf(const std::string& name) {
  const auto separator = std::find_if(name.rbegin(), name.rend(), IsSeparator);
  if (separator == name.rend()) {
    if (name.size() >= 2 && name[1] == ':') return name.substr(0, 2) + "\\";
    return ".";
  }
  const std::size_t at = static_cast<std::size_t>(name.rend() - separator) - 1;
  if (at == 0 || (at == 2 && name[1] == ':')) return name.substr(0, at + 1);
  return name.substr(0, at);
}

// A new file's name lives in its folder's entries, which are flushed
// through a handle of the folder itself (FILE_FLAG_BACKUP_SEMANTICS is
// what lets CreateFile open one). File systems that do not flush a folder
// refuse with ERROR_INVALID_FUNCTION, counted as flushed. Returns the
// errno of the failure, 0 for success.
int FlushFolder(const std::string& folder) {
  const HANDLE handle =
      ::CreateFileW(win::Wide(folder).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win::ErrnoFromWin32(::GetLastError());
  const int error = disk::Flush(StoredHandle(handle)) ? 0 : errno;
  ::CloseHandle(handle);
  return error;
}

struct LogFailure {
  Fault fault;
  std::string_view operation;
  int error;  // errno
};

LogFailure LastError(Fault fault, std::string_view operation) {
  return {fault, operation, win::ErrnoFromWin32(::GetLastError())};
}

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// The whole file, as far as a file can reach.
bool LockWhole(HANDLE handle) {
  OVERLAPPED from = At(0);
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from) != 0;
}
void UnlockWhole(HANDLE handle) {
  OVERLAPPED from = At(0);
  ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &from);
}

bool MoveTo(HANDLE handle, std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return ::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) != 0;
}

std::optional<LogFailure> CutAtEndMark(HANDLE handle, std::int64_t& end) {
  const std::int64_t tailStart = end > kEndMarkWindow ? end - kEndMarkWindow : 0;
  std::uint8_t tail[kEndMarkWindow];
  DWORD have = 0;
  if (!MoveTo(handle, tailStart) ||
      !::ReadFile(handle, tail, static_cast<DWORD>(end - tailStart), &have, nullptr)) {
    return LastError(Fault::DiskRead, "log read");
  }
  for (DWORD i = 0; i < have; ++i) {
    if (tail[i] == kCtrlZ) {
      end = tailStart + i;
      if (!MoveTo(handle, end) || !::SetEndOfFile(handle))
        return LastError(Fault::DiskWrite, "log cut");
      break;
    }
  }
  return std::nullopt;
}

std::optional<LogFailure> AppendLockedBody(HANDLE handle, std::string_view text) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return LastError(Fault::DiskRead, "log size");
  std::int64_t end = size.QuadPart;
  if (std::optional<LogFailure> failure = CutAtEndMark(handle, end)) return failure;
  if (!MoveTo(handle, end)) return LastError(Fault::DiskWrite, "log seek");
  if (!disk::WriteAll(StoredHandle(handle), reinterpret_cast<const std::uint8_t*>(text.data()),
                      text.size()))
    return LogFailure{Fault::DiskWrite, "log write", errno};
  return std::nullopt;
}

// Windows locks are mandatory: while one run appends, another run's lock
// (and any read of the locked bytes) waits, so entries never interleave.
std::optional<LogFailure> AppendLocked(HANDLE handle, std::string_view text) {
  if (!LockWhole(handle)) return LastError(Fault::DiskWrite, "log lock");
  std::optional<LogFailure> failure = AppendLockedBody(handle, text);
  UnlockWhole(handle);
  return failure;
}

}  // namespace

std::uint16_t OpenExisting(DosFile& file, OpenMode mode) {
  int& fd = FileAccess::Fd(file);
  disk::CloseStored(fd);
  const DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const HANDLE handle = OpenHandle(file.Name(), access, OPEN_EXISTING);
  fd = StoredHandle(handle);
  return fd < 0 ? ResultFromWin32(::GetLastError()) : kResultOk;
}

std::uint16_t CreateNew(DosFile& file) {
  int& fd = FileAccess::Fd(file);
  disk::CloseStored(fd);
  const HANDLE handle = OpenHandle(file.Name(), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  fd = StoredHandle(handle);
  return fd < 0 ? ResultFromWin32(::GetLastError()) : kResultOk;
}

std::uint16_t Close(DosFile& file) {
  int& fd = FileAccess::Fd(file);
  if (fd < 0) return ResultCode(Fault::InvalidHandle);
  const bool closed = ::CloseHandle(HandleOf(fd)) != 0;
  fd = -1;
  return closed ? kResultOk : ResultFromWin32(::GetLastError());
}

std::uint16_t Delete(std::string_view name) {
  if (::DeleteFileW(win::Wide(name).c_str())) return kResultOk;
  return ResultFromWin32(::GetLastError());
}

bool IsRegularFile(DosFile& file) {
  const int fd = FileAccess::Fd(file);
  if (fd < 0 || ::GetFileType(HandleOf(fd)) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(HandleOf(fd), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::int64_t FileLengthChecked(DosFile& file) {
  const HANDLE handle = RequireOpen(file, "file size");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size))
    Fail(Fault::DiskRead, "file size", file.Name(), ::GetLastError());
  return size.QuadPart;
}

std::int32_t FileSizeChecked(DosFile& file) {
  const std::int64_t length = FileLengthChecked(file);
  if (length > INT32_MAX) Fail(Fault::DiskRead, "file size", file.Name(), ERROR_FILE_TOO_LARGE);
  return static_cast<std::int32_t>(length);
}

std::size_t ReadChecked(DosFile& file, std::uint8_t* buffer, std::size_t count) {
  const HANDLE handle = RequireOpen(file, "file read");
  disk::HandOverLineOutput();
  std::size_t total = 0;
  while (total < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - total, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle, buffer + total, chunk, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      Fail(Fault::DiskRead, "file read", file.Name(), error);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

void WriteChecked(DosFile& file, const std::uint8_t* buffer, std::size_t count) {
  RequireOpen(file, "file write");
  if (!disk::WriteAll(FileAccess::Fd(file), buffer, count))
    RaiseRunTimeFault(Fault::DiskWrite, "file write", file.Name(), errno);
}

bool NameExists(std::string_view name) {
  return ::GetFileAttributesW(win::Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FlushToDisk(DosFile& file) {
  const int fd = FileAccess::Fd(file);
  return fd >= 0 && disk::Flush(fd) && FlushFolder(FolderOf(file.Name())) == 0;
}

void FlushToDiskChecked(DosFile& file) {
  RequireOpen(file, "file flush");
  if (!disk::Flush(FileAccess::Fd(file)))
    RaiseRunTimeFault(Fault::DiskWrite, "file flush", file.Name(), errno);
  const std::string folder = FolderOf(file.Name());
  if (const int folderError = FlushFolder(folder); folderError != 0)
    RaiseRunTimeFault(Fault::DiskWrite, "folder flush", folder, folderError);
}

// Windows has no planted-link problem of the Linux kind (a symbolic link
// needs a privilege to create), so no log is refused and the notice stays
// empty.
std::string TakeRefusedLogNoticeText() { return {}; }

namespace {

HANDLE OpenLog(const std::string& name) {
  return OpenHandle(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
}

}  // namespace

bool AppendText(std::string_view fileName, std::string_view text) {
  const HANDLE handle = OpenLog(std::string(fileName));
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::optional<LogFailure> failure = AppendLocked(handle, text);
  ::CloseHandle(handle);
  return !failure;
}

void AppendTextChecked(std::string_view fileName, std::string_view text) {
  const std::string name(fileName);
  const HANDLE handle = OpenLog(name);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    Fail(static_cast<Fault>(ResultFromWin32(error)), "log open", name, error);
  }
  const std::optional<LogFailure> failure = AppendLocked(handle, text);
  // Closed before the fault: the exit chain runs inside it and may append
  // to this same log.
  ::CloseHandle(handle);
  if (failure) RaiseRunTimeFault(failure->fault, failure->operation, name, failure->error);
}

}  // namespace vorbex::platform
