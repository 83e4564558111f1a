// Bringing one COM port up for a transfer and putting it back afterwards:
// the UART, the master 8259, the port's interrupt vector and the BIOS serial
// port table. The line speed and character format are never touched.
#pragma once

#include <cstdint>

namespace vorbex::serial {

void SelectPort(std::uint8_t portNumber);  // 1 to 4
void SavePortState();
void OpenPort();
void RestorePort();  // ends with a 500 ms pause for the line to settle
// The same without the pause, for an end that is already past its outcome.
void RestorePortWithoutSettling();
bool CarrierPresent();
// The far side's clear-to-send, as the modem status register shows it.
bool ClearToSendPresent();
bool InitialisePort();
// The time one character (10 bits) takes on the open port's line, from the
// UART's divisor latch, which holds the speed the device was set to. The
// latch is read once, as the port opens; the program never changes the
// line's speed, so that value holds for the whole run. Touches no port.
std::uint32_t CharacterMicros();

}  // namespace vorbex::serial
