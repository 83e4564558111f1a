// For tests of the program's layers: the simulated platform installed (see
// platform/sim/SimPlatform.h), with the record of a run as the program finds
// it at start. The platform knows nothing of the program, so resetting the
// record is the tests' part; every test above the platform that runs on the
// simulated platform starts from here.
#pragma once

#include "platform/sim/SimPlatform.h"
#include "record/TransferState.h"

namespace vorbex::testing {

class SimulatedRun : public sim::SimPlatform {
 public:
  SimulatedRun() { ResetTransferState(); }
};

}  // namespace vorbex::testing
