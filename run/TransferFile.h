// Opening the transfer file, and removing a file this run created for
// receiving. Only a file that OpenTransferFile created in this run is ever
// deleted, so a file that existed before the run is never removed.
#pragma once

#include <string>

namespace vorbex {

// The name file operations use: the whole argument (`filePath`), or
// `fileName` when no whole name was recorded.
const std::string& TransferPath();

// Binds transferFile to the whole file name and opens it: for reading when
// sending, created new (exclusively) when receiving. Sets isSending,
// createdTransferFile and lastIoResult; a failed open is noticed only at
// the first read or write, as a run-time fault.
void OpenTransferFile();

// Closes transferFile if it is open and, when this run created it for
// receiving, deletes it. Results go to lastIoResult.
void DiscardReceivedFile();

}  // namespace vorbex
