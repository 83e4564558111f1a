/*
 * Both calls go through one helper that looks the machine up afresh each time, so no pointer to it
 * is kept.
 */
#include "platform/hw/MachineMoments.h"

#include "platform/hw/CurrentMachine.h"

namespace vorbex::platform::hw {

namespace {

void Tell(tuning::ProgramMoment moment) {
  if (Machine* machine = ExistingMachine()) machine->Tell(moment);
}

}  // namespace

void TellBusy() { Tell(tuning::ProgramMoment::Busy); }

void TellAboutToWait() { Tell(tuning::ProgramMoment::AboutToWait); }

}  // namespace vorbex::platform::hw
