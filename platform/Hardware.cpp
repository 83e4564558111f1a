// The hardware operations, on whichever machine is current: the one a test
// installed, or the host machine built on first use.
#include "platform/Hardware.h"

#include <cstdlib>
#include <memory>

#include "platform/hw/Machine.h"
#include "platform/line/HostLineProvider.h"

namespace vorbex::platform {

namespace hw {

namespace {

Machine* installed = nullptr;

struct HostMachine {
  std::unique_ptr<line::LineProvider> lines = line::MakeHostLines();
  Machine machine{*lines};
};

std::unique_ptr<HostMachine>& HostMachineSlot() {
  static std::unique_ptr<HostMachine> host;
  return host;
}

}  // namespace

Machine& CurrentMachine() {
  if (installed != nullptr) return *installed;
  auto& host = HostMachineSlot();
  if (!host) {
    host = std::make_unique<HostMachine>();
    // The lines drain what was written before the process goes.
    std::atexit(ShutdownCurrentMachine);
  }
  return host->machine;
}

Machine* ExistingMachine() {
  if (installed != nullptr) return installed;
  auto& host = HostMachineSlot();
  return host ? &host->machine : nullptr;
}

void InstallMachine(Machine* machine) { installed = machine; }

void TellMachine(tuning::ProgramMoment moment) {
  if (Machine* machine = ExistingMachine()) machine->Tell(moment);
}

void ShutdownCurrentMachine() {
  if (Machine* machine = ExistingMachine()) machine->CloseLines();
}

}  // namespace hw

std::uint8_t InPort(std::uint16_t port) { return hw::CurrentMachine().In(port); }
void OutPort(std::uint16_t port, std::uint8_t value) { hw::CurrentMachine().Out(port, value); }

void ExpectInput(std::uint16_t portBase, std::size_t bytes) {
  hw::CurrentMachine().ExpectInput(portBase, bytes);
}

void DisableInterrupts() { hw::CurrentMachine().DisableInterrupts(); }
void EnableInterrupts() { hw::CurrentMachine().EnableInterrupts(); }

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
