// A fresh process and a fresh console for each test: the platform keeps
// one record of each for the whole process, as a DOS program has one.
// SimPlatform's constructor calls both.
#pragma once

namespace vorbex::sim {

// Empties the exit chain and clears the fault, the exit code, the signal
// state and the arguments.
void ResetProcessState();
// Fresh video memory: blanks in attribute 0x07, the whole screen as the
// window, cursor at (1,1), TextAttribute() 0x07, every switch off, the
// plain-text line state and the transcript emptied. The installed display
// and the transcript switch are kept.
void ResetConsoleState();

}  // namespace vorbex::sim
