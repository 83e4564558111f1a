// DOS-like file services on the host's file system.
//
// Unchecked operations (opens used as probes, closes, deletes) return a
// result code: 0 for success, else the number of the fault that names the
// failure (2 file not found, 3 path not found, 4 too many open files,
// 5 access denied, 6 invalid handle, 80 file exists).
// Checked operations raise a run-time fault on failure (100 disk read
// error, 101 disk write error, 103 file not open, or the open's code) and
// never return an error. A checked operation that fails has released
// every lock and descriptor it took itself before it raises the fault, so
// that the exit chain (which runs inside the fault) may use the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Process.h"

namespace vorbex::platform {

inline constexpr std::uint16_t kResultOk = 0;
// The result code of a failure: its fault's number.
constexpr std::uint16_t ResultCode(Fault fault) { return static_cast<std::uint16_t>(fault); }

// A file handle: bound to a name, then open or closed. Moving it is
// allowed; destroying an open handle closes it.
class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile();

  void Bind(std::string_view name) { name_ = std::string(name); }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  friend struct FileAccess;
  std::string name_;
  int fd_ = -1;
};

enum class OpenMode { Read, ReadWrite };

// Opens the bound name without waiting: a named pipe with no writer or a
// device opens at once (and stays non-blocking); a regular file is then
// made blocking again.
std::uint16_t OpenExisting(DosFile& file, OpenMode mode);
// Creates the bound name new and empty; anything of that name that already
// exists makes the create fail (80), so an existing file is never truncated.
std::uint16_t CreateNew(DosFile& file);
std::uint16_t Close(DosFile& file);  // closing a closed handle gives 6
std::uint16_t Delete(std::string_view name);
// Whether anything of that name exists, a link to nothing included.
bool NameExists(std::string_view name);

// Whether the open handle is a regular file whose size tells its contents:
// false for pipes, sockets, devices and directories, for a closed handle,
// and for a file whose size reads 0 while it still gives bytes (the kernel's
// generated files, such as /proc/cpuinfo). The position does not move.
bool IsRegularFile(DosFile& file);

std::int32_t FileSizeChecked(DosFile& file);  // a size above 32 bits is the fault 100
// The size in bytes whatever it is, for a check that refuses large files
// before they are used; a failed query is the fault 100.
std::int64_t FileLengthChecked(DosFile& file);
std::size_t ReadChecked(DosFile& file, std::uint8_t* buffer,
                        std::size_t count);  // bytes read, fewer at the end
void WriteChecked(DosFile& file, const std::uint8_t* buffer, std::size_t count);
// The file's data and its name (the folder that holds it) on the disk
// before success is reported.
void FlushToDiskChecked(DosFile& file);
// The same flush unchecked, for the exit path: false when it failed.
bool FlushToDisk(DosFile& file);

// Appends one text entry to a log in the current directory: creates the
// file when it is missing, cuts it at the first Ctrl-Z among its last 128
// bytes, and writes `text` whole under an exclusive lock so that entries of
// two processes never interleave. Every failure is a run-time fault.
void AppendTextChecked(std::string_view fileName, std::string_view text);
// The same append unchecked, for an end whose outcome a full disk must not
// change: false when the entry could not be written.
bool AppendText(std::string_view fileName, std::string_view text);

// Both appends refuse a log that is a symbolic link to a file of another
// owner (or, leading nowhere, a link of another user's): nothing is written
// there, no fault is raised, and the refusal is noted once per name. The
// notes, one line each ended by '\n' ("VORBEX.LOG is a symbolic link to a
// file of another owner: not written"), or empty; taking them forgets
// them. The host takes them at the end and prints them on standard error
// after the terminal is restored.
std::string TakeRefusedLogNoticeText();

}  // namespace vorbex::platform
