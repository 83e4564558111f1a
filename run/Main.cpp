// The program: the host platform under the run. The two builds differ only
// in how the platform reports a run-time fault (VORBEX_FAULT_REPORT).
#include "platform/host/HostPlatform.h"
#include "run/CommandLine.h"
#include "run/RunTransfer.h"

int main(int argc, char** argv) {
  vorbex::platform::host::InstallHostPlatform(argc, argv,
                                              vorbex::platform::FaultReport::VORBEX_FAULT_REPORT);
  vorbex::AnswerInformationRequest(VORBEX_PACKAGE_VERSION);
  vorbex::RunTransfer();
}
