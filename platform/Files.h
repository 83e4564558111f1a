// DOS-like file services on the host's file system.
//
// Unchecked operations (opens used as probes, closes, deletes) return a
// result code, 0 for success, in the classic numbering (2 file not found,
// 3 path not found, 5 access denied, 6 invalid handle, 80 file exists).
// Checked operations raise a run-time fault on failure (100 disk read
// error, 101 disk write error, 103 file not open, or the open's code) and
// never return an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorbex::platform {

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
  int Descriptor() const { return fd_; }

 private:
  friend struct FileAccess;
  std::string name_;
  int fd_ = -1;
};

enum class OpenMode { Read, ReadWrite };

std::uint16_t OpenExisting(DosFile& file, OpenMode mode);
// Creates the bound name new and empty; anything of that name that already
// exists makes the create fail (80), so an existing file is never truncated.
std::uint16_t CreateNew(DosFile& file);
std::uint16_t Close(DosFile& file);  // closing a closed handle gives 6
std::uint16_t Delete(std::string_view name);

std::int32_t FileSizeChecked(DosFile& file);
std::size_t ReadChecked(DosFile& file, std::uint8_t* buffer, std::size_t count);  // bytes read, fewer at the end
void WriteChecked(DosFile& file, const std::uint8_t* buffer, std::size_t count);
void FlushToDiskChecked(DosFile& file);  // data on the disk before success is reported

// Appends one text entry to a log in the current directory: creates the
// file when it is missing, cuts it at the first Ctrl-Z among its last 128
// bytes, and writes `text` whole under an exclusive lock so that entries of
// two processes never interleave. Every failure is a run-time fault.
void AppendTextChecked(std::string_view fileName, std::string_view text);

}  // namespace vorbex::platform
