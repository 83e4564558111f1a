// The command line and the checks of the run's start phase: the usage
// text, the argument rules, and whether the file and the port can be used.
#pragma once

#include <string_view>

namespace vorbex {

// `vorbex --help` shows the usage text and `vorbex --version` the version,
// both with exit code 0; any other command line returns at once.
void AnswerInformationRequest(std::string_view packageVersion);
void ShowUsage();
bool ValidateArguments();
// Whether the file can be sent (a regular file that opens for reading and
// is not too large): false after its own message on the console. A file to
// receive that already exists ends the run here, with exit code 1.
bool CheckTransferFile();

}  // namespace vorbex
