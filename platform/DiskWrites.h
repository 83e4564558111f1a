// What the file services of every host share: a DosFile's handle given
// back, and a file's data written and flushed through the environment's
// disk (Environment::WriteToDisk and SyncToDisk, so that a test's disk
// limits and flush watches reach every host's files). The handle is the
// int a DosFile keeps: a descriptor on Linux, a Win32 handle on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorbex::platform::disk {

// A file operation is work of the program's own, and it may block for a
// while: output the serial lines hold back for batching goes to the host
// first.
void HandOverLineOutput();
// Writes all of `count` bytes at the handle's position; false with errno
// set on failure (a write that takes nothing is a full disk, ENOSPC).
bool WriteAll(int fd, const std::uint8_t* buffer, std::size_t count);
// The handle's data on the disk; a handle of a kind or on a file system
// that has nothing to flush (EINVAL, EROFS) counts as flushed. False with
// errno set.
bool Flush(int fd);
// Closes a stored handle, if open, and marks it closed (-1).
void CloseStored(int& fd);

}  // namespace vorbex::platform::disk
