// The console's control events end a run as the Linux signals do.
#include "platform/win/WinSignals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/Process.h"
#include "platform/sim/PlatformResets.h"
#include "testing/ThrowingEnvironment.h"

namespace vorbex::platform::win {
namespace {

TEST(WinSignals, ControlEventsAreTheSignalsOfTheSameMeaning) {
  EXPECT_EQ(SignalForControlEvent(CTRL_C_EVENT), 2);
  EXPECT_EQ(SignalForControlEvent(CTRL_BREAK_EVENT), 3);
  EXPECT_EQ(SignalForControlEvent(CTRL_CLOSE_EVENT), 1);
  EXPECT_EQ(SignalForControlEvent(CTRL_LOGOFF_EVENT), 1);
  EXPECT_EQ(SignalForControlEvent(CTRL_SHUTDOWN_EVENT), 1);
  // 99 is no control event; the 0 makes the handler return FALSE and leave the event to the next
  // handler.
  EXPECT_EQ(SignalForControlEvent(99), 0);
}

// Notes the signal directly instead of raising a console event, so the test runs on one thread and
// the check finds the signal pending.
TEST(WinSignals, CtrlCEndsTheRunAsSigintWithTheSameFaultReport) {
  testing::ThrowingEnvironment environment;
  InstallEnvironment(&environment);
  sim::ResetProcessState();
  NoteSignal(SignalForControlEvent(CTRL_C_EVENT));
  try {
    CheckPendingSignal();
    FAIL() << "the signal did not end the run";
  } catch (const ProcessEnded& ended) {
    // 128 plus the signal number 2, as shells report it.
    EXPECT_EQ(ended.code, 130);
  }
  EXPECT_NE(FaultReportText().find("ended by signal 2 (SIGINT)"), std::string::npos)
      << FaultReportText();
  // The environment is a local object, so it is uninstalled before it goes out of scope.
  sim::ResetProcessState();
  InstallEnvironment(nullptr);
}

}  // namespace
}  // namespace vorbex::platform::win
