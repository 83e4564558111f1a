// The program's entry: the start phase and the run sequence.
#pragma once

namespace vorbex {

[[noreturn]] void RunTransfer();

}  // namespace vorbex
