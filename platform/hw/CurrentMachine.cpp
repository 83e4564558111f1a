/*
 * Picks the machine to reach: an installed one wins, else the host machine, which the first
 * request builds but a shutdown never does.
 */
#include "platform/hw/CurrentMachine.h"

#include <cstdlib>
#include <memory>

#include "platform/line/HostLineProvider.h"

namespace vorbex::platform::hw {

namespace {

Machine* installed = nullptr;

struct HostMachine {
  // Declared before machine, which keeps a reference to the provider, so it is built first and
  // destroyed last.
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
    // The slot's static exists by now, so the exit handler registered next runs before the slot is
    // destroyed.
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

void ShutdownCurrentMachine() {
  if (Machine* machine = ExistingMachine()) machine->CloseLines();
}

}  // namespace vorbex::platform::hw
