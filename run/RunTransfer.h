// The program's entry and the checks of its start phase.
#pragma once

#include <string_view>

namespace vorbex {

[[noreturn]] void RunTransfer();
// `vorbex --help` shows the usage text and `vorbex --version` the version,
// both with exit code 0; any other command line returns at once.
void AnswerInformationRequest(std::string_view packageVersion);
void ShowUsage();
bool ValidateArguments();
bool CheckTransferFile();
void ExitTrap();

}  // namespace vorbex
