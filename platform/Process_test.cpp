// The exit chain, run-time faults and signals, with an environment whose
// Terminate throws ProcessEnded as the simulated platform's does.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/sim/PlatformResets.h"
#include "testing/ThrowingEnvironment.h"

namespace vorbex::platform {
namespace {

std::vector<std::string> g_calls;
ExitHandler g_before = nullptr;

struct Seen {
  bool fault;
  int code;
  FaultAddress address;
};
std::vector<Seen> g_seen;

void Note(const char* name) {
  g_calls.push_back(name);
  g_seen.push_back({FaultPending(), ExitCode(), PendingFaultAddress()});
}

void First() { Note("first"); }
// Hands over to the handler it replaced, as the program's exit trap does.
void HandsOver() {
  Note("hands-over");
  SetExitHandler(g_before);
}
void KeepsItToItself() { Note("keeps"); }
void FaultsInside() {
  Note("faults");
  SetExitHandler(g_before);
  RaiseRunTimeFault(Fault::DiskWrite, "log write", "VORBEX.ERR", 28);
}
void EndsAgain() {
  Note("ends-again");
  SetExitHandler(g_before);
  EndProcess(7);
}

class ProcessTest : public ::testing::Test {
 protected:
  testing::ThrowingEnvironment environment;
  void SetUp() override {
    sim::ResetProcessState();
    InstallEnvironment(&environment);
    g_calls.clear();
    g_seen.clear();
  }
  void TearDown() override {
    sim::ResetProcessState();
    SetFaultReport(FaultReport::Brief);
    InstallEnvironment(nullptr);
  }
  // Installs `first`, then `second` on top with `first` remembered.
  static void Install(ExitHandler first, ExitHandler second) {
    SetExitHandler(first);
    g_before = CurrentExitHandler();
    SetExitHandler(second);
  }
  template <typename Body>
  static int EndCode(Body body) {
    try {
      body();
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
  }
};

TEST_F(ProcessTest, ChainRunsNewestFirstAndOnlyThroughHandOver) {
  Install(First, HandsOver);
  EXPECT_EQ(EndCode([] { EndProcess(1); }), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hands-over", "first"}));
  EXPECT_FALSE(g_seen[0].fault);
  EXPECT_EQ(g_seen[0].code, 1);
  EXPECT_EQ(CurrentExitHandler(), nullptr);

  sim::ResetProcessState();
  g_calls.clear();
  Install(First, KeepsItToItself);
  EXPECT_EQ(EndCode([] { EndProcess(0); }), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"keeps"});
}

TEST(FaultAddressText, IsFourUpperCaseHexDigitsEachSide) {
  EXPECT_EQ(FaultAddressText({0x0000, 0x0000}), "0000:0000");
  EXPECT_EQ(FaultAddressText({0x2DC7, 0x00AF}), "2DC7:00AF");
  EXPECT_EQ(FaultAddressText({0xFFFF, 0xF00D}), "FFFF:F00D");
}

TEST_F(ProcessTest, FaultNumberIsTheExitCodeAndHandlersSeeTheFault) {
  Install(First, HandsOver);
  EXPECT_EQ(EndCode([] { RaiseRunTimeFault(Fault::FileNotOpen, "file read", "a.bin", 0); }), 103);
  ASSERT_EQ(g_seen.size(), 2u);
  for (const Seen& seen : g_seen) {
    EXPECT_TRUE(seen.fault);
    EXPECT_EQ(seen.code, 103);
  }
  const FaultAddress readSite = PendingFaultAddress();
  EXPECT_EQ(g_seen[0].address.segment, readSite.segment);
  EXPECT_EQ(g_seen[0].address.offset, readSite.offset);

  // The same site gives the same address, another site another one.
  sim::ResetProcessState();
  EndCode([] { RaiseRunTimeFault(Fault::DiskRead, "file read", "b.bin", 5); });
  EXPECT_EQ(PendingFaultAddress().segment, readSite.segment);
  EXPECT_EQ(PendingFaultAddress().offset, readSite.offset);
  sim::ResetProcessState();
  EndCode([] { RaiseRunTimeFault(Fault::DiskWrite, "file write", "b.bin", 5); });
  const FaultAddress writeSite = PendingFaultAddress();
  EXPECT_FALSE(writeSite.segment == readSite.segment && writeSite.offset == readSite.offset);
}

TEST_F(ProcessTest, FaultInsideAHandlerEndsAtOnce) {
  Install(First, FaultsInside);
  EXPECT_EQ(EndCode([] { RaiseRunTimeFault(Fault::DiskRead, "file read", "x", 0); }), 101);
  EXPECT_EQ(g_calls, std::vector<std::string>{"faults"});  // the handled-over one never runs
  EXPECT_EQ(ExitCode(), 101);

  // Also when the chain was started by an ordinary end.
  sim::ResetProcessState();
  g_calls.clear();
  Install(First, FaultsInside);
  EXPECT_EQ(EndCode([] { EndProcess(0); }), 101);
  EXPECT_EQ(g_calls, std::vector<std::string>{"faults"});
}

TEST_F(ProcessTest, EndingInsideAHandlerFinishesTheChainWithTheNewCode) {
  Install(First, EndsAgain);
  EXPECT_EQ(EndCode([] { EndProcess(1); }), 7);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"ends-again", "first"}));
  EXPECT_EQ(g_seen[1].code, 7);
}

TEST_F(ProcessTest, PendingSignalBecomesAFaultOnce) {
  EXPECT_NO_THROW(CheckPendingSignal());  // nothing pending
  NoteSignal(SIGTERM);
  Install(First, HandsOver);
  EXPECT_EQ(EndCode([] { CheckPendingSignal(); }), 128 + SIGTERM);
  EXPECT_TRUE(g_seen[0].fault);
  EXPECT_NO_THROW(CheckPendingSignal());  // taken: does not fire again
}

// A signal that comes while the exit chain runs neither cuts the chain
// short nor changes the exit code, whatever began the end.
void SignalledInTheChain() {
  Note("signalled");
  SetExitHandler(g_before);
  NoteSignal(SIGTERM);
  CheckPendingSignal();
}

TEST_F(ProcessTest, SignalsAreIgnoredOnceTheEndHasBegun) {
  Install(First, SignalledInTheChain);
  EXPECT_EQ(EndCode([] { EndProcess(1); }), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"signalled", "first"}));
  EXPECT_FALSE(g_seen[1].fault);

  sim::ResetProcessState();
  g_calls.clear();
  Install(First, SignalledInTheChain);
  EXPECT_EQ(EndCode([] { RaiseRunTimeFault(Fault::DiskWrite, "file write", "x", 28); }), 101);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"signalled", "first"}));

  // The end a signal began is not changed by the next signal either.
  sim::ResetProcessState();
  g_calls.clear();
  Install(First, SignalledInTheChain);
  NoteSignal(SIGHUP);
  EXPECT_EQ(EndCode([] { CheckPendingSignal(); }), 128 + SIGHUP);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"signalled", "first"}));
}

TEST_F(ProcessTest, FirstOfTwoSignalsDecides) {
  NoteSignal(SIGHUP);
  NoteSignal(SIGTERM);
  EXPECT_TRUE(SignalArrived());
  EXPECT_EQ(EndCode([] { CheckPendingSignal(); }), 128 + SIGHUP);
}

TEST_F(ProcessTest, AfterShorteningPausesASignalRaisesNoFault) {
  SignalsOnlyShortenPauses();
  EXPECT_FALSE(PausesCutShort());
  NoteSignal(SIGTERM);
  EXPECT_NO_THROW(CheckPendingSignal());
  EXPECT_TRUE(PausesCutShort());
  EXPECT_FALSE(FaultPending());
  EXPECT_EQ(EndCode([] { EndProcess(0); }), 0);

  // A signal that came just before the call is taken the same way.
  sim::ResetProcessState();
  NoteSignal(SIGINT);
  SignalsOnlyShortenPauses();
  EXPECT_NO_THROW(CheckPendingSignal());
  EXPECT_TRUE(PausesCutShort());
}

std::string PendingAddressText() {
  const FaultAddress at = PendingFaultAddress();
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", at.segment, at.offset);
  return address;
}

// Both builds give the fault's reason on a second line; the diagnostic one
// adds the error number.
TEST_F(ProcessTest, FaultReportTexts) {
  EXPECT_EQ(FaultReportText(), "");
  EndCode([] { RaiseRunTimeFault(Fault::DiskWrite, "log write", "VORBEX.ERR", 28); });
  const std::string address = PendingAddressText();
  EXPECT_EQ(FaultReportText(), "Runtime error 101 at " + address +
                                   "\n(log write 'VORBEX.ERR': No space left on device)\n");
  SetFaultReport(FaultReport::Diagnostic);
  EXPECT_EQ(FaultReportText(),
            "Runtime error 101 at " + address +
                "\n(log write 'VORBEX.ERR': No space left on device, errno 28)\n");

  sim::ResetProcessState();
  SetFaultReport(FaultReport::Brief);
  EndCode([] { RaiseRunTimeFault(Fault::ConsoleWrite, "console write", "", 0); });
  EXPECT_EQ(FaultReportText(),
            "Runtime error 105 at " + PendingAddressText() + "\n(console write)\n");
}

TEST_F(ProcessTest, SignalFaultSaysWhichSignalEndedTheRun) {
  NoteSignal(SIGTERM);
  EXPECT_EQ(EndCode([] { CheckPendingSignal(); }), 143);
  EXPECT_EQ(FaultReportText(),
            "Runtime error 143 at " + PendingAddressText() + "\nended by signal 15 (SIGTERM)\n");
}

// A handler that keeps a success ends the process with 0: the report still
// names the fault that happened, as the error log does.
TEST_F(ProcessTest, FaultReportKeepsTheFaultNumberWhenTheExitCodeChanges) {
  g_before = nullptr;
  SetExitHandler([] { EndProcess(0); });
  EXPECT_EQ(EndCode([] { RaiseRunTimeFault(Fault::AccessDenied, "log open", "VORBEX.LOG", 13); }),
            0);
  EXPECT_EQ(FaultReportText(), "Runtime error 5 at " + PendingAddressText() +
                                   "\n(log open 'VORBEX.LOG': Permission denied)\n");
}

TEST_F(ProcessTest, OutcomeLineIsOneLineOrNothing) {
  EXPECT_EQ(OutcomeLineText(), "");
  SetOutcomeLine("Sent F.BIN (1 bytes, 1 cps average): LastBlock Processed!");
  EXPECT_EQ(OutcomeLineText(), "Sent F.BIN (1 bytes, 1 cps average): LastBlock Processed!\n");
}

TEST_F(ProcessTest, ArgumentsAsSet) {
  SetArguments({"S1", "file.txt", "/DL"});
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"S1", "file.txt", "/DL"}));
  sim::ResetProcessState();
  EXPECT_TRUE(Arguments().empty());
}

}  // namespace
}  // namespace vorbex::platform
