// The program's entry and the checks of its start phase.
#pragma once

namespace vorbex {

[[noreturn]] void RunTransfer();
void ShowUsage();
bool ValidateArguments();
bool CheckTransferFile();
void ExitTrap();

}  // namespace vorbex
