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
// is not too large) or received (nothing of that name exists). False after
// its own message on the console, and for a name that exists after a pause
// of two seconds as well.
bool CheckTransferFile();
// Whether the port's setting can be used; false after the platform's line
// on standard error that says why.
bool CheckPortSetting();

}  // namespace vorbex
