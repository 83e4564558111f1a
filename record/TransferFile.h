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
// sending, created new (exclusively) when receiving. Sets isSending and
// createdTransferFile. A create that fails is a run-time
// fault at once; a failed open for sending is noticed at the first read.
void OpenTransferFile();

// Closes transferFile if it is open and, when this run created it for
// receiving, deletes it. Their results change nothing.
void DiscardReceivedFile();

// The received file is complete and on the disk (the outcome is Kept):
// nothing removes it from here on, and neither a signal nor a fault turns
// the run into a failure.
void KeepReceivedFile();

}  // namespace vorbex
