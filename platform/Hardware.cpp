// The hardware operations, on whichever machine is current
// (hw/CurrentMachine.h).
#include "platform/Hardware.h"

#include "platform/hw/CurrentMachine.h"

namespace vorbex::platform {

// CurrentMachine is asked on each call and nothing is kept here, so a change of machine takes
// effect from the next operation on.
std::uint8_t InPort(std::uint16_t port) { return hw::CurrentMachine().In(port); }
void OutPort(std::uint16_t port, std::uint8_t value) { hw::CurrentMachine().Out(port, value); }

void ExpectInput(std::uint16_t portBase, std::size_t bytes) {
  hw::CurrentMachine().ExpectInput(portBase, bytes);
}

void HandOverOutput(std::uint16_t portBase) { hw::CurrentMachine().HandOverOutput(portBase); }

bool PortSettingAccepted(int comNumber) {
  return hw::CurrentMachine().PortSettingAccepted(comNumber);
}

// Neither call returns the earlier state of the flag, so a caller cannot save and restore it
// through this pair.
void DisableInterrupts() { hw::CurrentMachine().DisableInterrupts(); }
void EnableInterrupts() { hw::CurrentMachine().EnableInterrupts(); }

// A vector saved here goes back to the same machine only if that machine is still the current one
// when SetVector is called.
InterruptVector GetVector(std::uint8_t number) { return hw::CurrentMachine().GetVector(number); }
void SetVector(std::uint8_t number, InterruptVector vector) {
  hw::CurrentMachine().SetVector(number, vector);
}

std::uint8_t ReadBiosByte(std::uint16_t offset) {
  return hw::CurrentMachine().ReadBiosByte(offset);
}
std::uint16_t ReadBiosWord(std::uint16_t offset) {
  return hw::CurrentMachine().ReadBiosWord(offset);
}
void WriteBiosWord(std::uint16_t offset, std::uint16_t value) {
  hw::CurrentMachine().WriteBiosWord(offset, value);
}

}  // namespace vorbex::platform
