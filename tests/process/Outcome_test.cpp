// How a run ends as a user sees it: the line after the window that says
// how the run ended and why, the sender's last figures, the fault report's
// reason, Ctrl-C and Esc on a terminal, an output pipe whose reader went
// away, and a file too large to send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last line of a console output (stdout and stderr in one file).
std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::size_t start = text.find_last_of('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

// The figure of the last "Total Bytes Sent" row shown; -1 if none.
long LastTotalShown(const std::string& output) {
  const std::size_t at = output.rfind("Total Bytes Sent: ");
  if (at == std::string::npos) return -1;
  return std::stol(output.substr(at + 18));
}

// A sender on end A and a receiver on end B of a cable, each in its own
// folder, the file called DATA.BIN on both sides.
class CableRun {
 public:
  explicit CableRun(std::vector<std::string> cableArgs)
      : cable_(dir_.Path(), std::move(cableArgs)) {
    fs::create_directory(SendDir());
    fs::create_directory(ReceiveDir());
  }
  ChildOptions Receiver(std::vector<std::string> args = {"R1", "DATA.BIN"}) const {
    return VorbexRun(ReceiveDir(), cable_.EndB(), std::move(args));
  }
  ChildOptions Sender(const std::vector<std::uint8_t>& data) const {
    WriteFile(SendDir() / "DATA.BIN", data);
    return VorbexRun(SendDir(), cable_.EndA(), {"S1", "DATA.BIN"});
  }
  // A shell command that runs the sender in the folder, for a terminal.
  std::string SenderCommand(const std::vector<std::uint8_t>& data) const {
    WriteFile(SendDir() / "DATA.BIN", data);
    return "cd " + ShellQuote(SendDir().string()) + " && VORBEX_COM1=" + ShellQuote(cable_.EndA()) +
           " " + ShellQuote(VORBEX_BINARY) + " S1 DATA.BIN; echo EXIT=$?; sleep 60";
  }
  fs::path SendDir() const { return dir_.Path() / "send"; }
  fs::path ReceiveDir() const { return dir_.Path() / "recv"; }
  std::string SenderOutput() const { return ReadFile(SendDir() / "console.out"); }
  std::string ReceiverOutput() const { return ReadFile(ReceiveDir() / "console.out"); }

 private:
  TestDirectory dir_;
  NullModem cable_;
};

// The plain output of both sides ends with the outcome line, and the
// sender's last "Total Bytes Sent" counts the last block (a file of one
// whole block, and one whose last block is short).
TEST(OutcomeLine, SuccessEndsBothOutputsAndTheSenderCountsItsLastBlock) {
  for (const std::size_t size : {std::size_t{2048}, std::size_t{40000}}) {
    SCOPED_TRACE(size);
    CableRun run({"--baud", "921600"});
    Child receiver(run.Receiver());
    Child sender(run.Sender(RandomBytes(size, 21)));
    ASSERT_EQ(sender.Wait(60s), 0) << run.SenderOutput();
    ASSERT_EQ(receiver.Wait(60s), 0) << run.ReceiverOutput();
    const std::string figures = "\\(" + std::to_string(size) + " bytes, [0-9]+ cps average\\)";
    EXPECT_TRUE(
        std::regex_match(LastLine(run.SenderOutput()),
                         std::regex("Sent DATA\\.BIN " + figures + ": LastBlock Processed!")))
        << run.SenderOutput();
    EXPECT_TRUE(std::regex_match(
        LastLine(run.ReceiverOutput()),
        std::regex("Received DATA\\.BIN " + figures + ": \\*\\* LastBlock Processed by RECV!")))
        << run.ReceiverOutput();
    EXPECT_EQ(LastTotalShown(run.SenderOutput()), static_cast<long>(size)) << run.SenderOutput();
  }
}

TEST(OutcomeLine, LostCarrierIsTheReasonOnBothSides) {
  CableRun run({"--baud", "921600", "--hangup-after-bytes", "20000"});
  Child receiver(run.Receiver());
  Child sender(run.Sender(RandomBytes(100000, 22)));
  EXPECT_EQ(sender.Wait(60s), 1);
  EXPECT_EQ(receiver.Wait(60s), 1);
  const std::regex failed(
      "(Send|Receive) of DATA\\.BIN failed \\([0-9]+ bytes, [0-9]+ cps "
      "average\\): carrier lost");
  EXPECT_TRUE(std::regex_match(LastLine(run.SenderOutput()), failed)) << run.SenderOutput();
  EXPECT_TRUE(std::regex_match(LastLine(run.ReceiverOutput()), failed)) << run.ReceiverOutput();
}

// A key that cancels the send in a terminal: the window closes and the
// line below says so; the receiver, whose /L keeps the reason out of its
// log, says why its receive failed.
TEST(OutcomeLine, EscAndCtrlCCancelASendInATerminal) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  for (const char* key : {"Escape", "C-c"}) {
    SCOPED_TRACE(key);
    CableRun run({"--baud", "115200"});
    Child receiver(run.Receiver({"R1", "DATA.BIN", "/L"}));
    TmuxSession session(run.SenderCommand(RandomBytes(300000, 23)), 80, 25);
    ASSERT_TRUE(session.Started());
    ASSERT_TRUE(session.WaitForText("Cur Block #     : ", 30s)) << session.Screen();
    ASSERT_TRUE(session.SendKeys(key));
    ASSERT_TRUE(session.WaitForText("EXIT=", 30s)) << session.Screen();
    const std::string screen = session.Screen();
    EXPECT_NE(screen.find("EXIT=1"), std::string::npos) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex("Send of DATA\\.BIN failed \\([0-9]+ bytes, "
                                                     "[0-9]+ cps average\\): Send Aborted from "
                                                     "Keyboard!\n")))
        << screen;
    EXPECT_EQ(screen.find("\u2554"), std::string::npos) << "the window is closed\n" << screen;
    EXPECT_EQ(receiver.Wait(30s), 1);
    EXPECT_TRUE(std::regex_match(LastLine(run.ReceiverOutput()),
                                 std::regex("Receive of DATA\\.BIN failed \\([0-9]+ bytes, [0-9]+ "
                                            "cps average\\): \\*\\* Sender sent CAN!")))
        << run.ReceiverOutput();
    EXPECT_FALSE(fs::exists(run.ReceiveDir() / "VORBEX.LOG"));
  }
}

// Esc from a calling program during the handshake.
TEST(OutcomeLine, CancelDuringTheHandshakeSaysSo) {
  CableRun run({"--baud", "115200"});
  WriteFile(run.ReceiveDir() / "keys", std::string("\x1b"));
  ChildOptions options = run.Receiver();
  options.stdinPath = run.ReceiveDir() / "keys";
  Child receiver(options);
  EXPECT_EQ(receiver.Wait(30s), 1);
  EXPECT_EQ(LastLine(run.ReceiverOutput()),
            "Receive of DATA.BIN failed: cancelled from the keyboard during the handshake")
      << run.ReceiverOutput();
}

// The fault report's second line: the failing operation and the system's
// reason, or the signal.
TEST(FaultReport, SecondLineNamesTheReason) {
  {
    CableRun run({"--baud", "115200"});
    Child receiver(run.Receiver({"R1", "in/DATA.BIN"}));
    EXPECT_EQ(receiver.Wait(30s), 3);
    EXPECT_TRUE(std::regex_search(run.ReceiverOutput(),
                                  std::regex("Runtime error 3 at [0-9A-F]{4}:[0-9A-F]{4}\n\\(file "
                                             "create 'in/DATA\\.BIN': No such file or "
                                             "directory\\)\n$")))
        << run.ReceiverOutput();
  }
  {
    CableRun run({"--baud", "115200"});
    Child receiver(run.Receiver());
    ASSERT_TRUE(PollUntil([&] { return fs::exists(run.ReceiveDir() / "DATA.BIN"); }, 20s));
    receiver.Signal(SIGTERM);
    EXPECT_EQ(receiver.Wait(30s), 143);
    EXPECT_TRUE(std::regex_search(run.ReceiverOutput(),
                                  std::regex("Runtime error 143 at [0-9A-F]{4}:[0-9A-F]{4}\nended "
                                             "by signal 15 \\(SIGTERM\\)\n$")))
        << run.ReceiverOutput();
  }
}

// A receive whose file arrived whole is kept although its transfer log
// cannot be written: the output says it arrived, and the fault report
// names the same fault as the error log.
TEST(FaultReport, KeptReceiveReportsTheFaultTheErrorLogRecords) {
  CableRun run({"--baud", "921600"});
  fs::create_directory(run.ReceiveDir() / "VORBEX.LOG");
  const std::vector<std::uint8_t> data = RandomBytes(5000, 24);
  Child receiver(run.Receiver());
  Child sender(run.Sender(data));
  EXPECT_EQ(receiver.Wait(60s), 0) << run.ReceiverOutput();
  EXPECT_EQ(sender.Wait(60s), 0) << run.SenderOutput();
  EXPECT_EQ(ReadBytes(run.ReceiveDir() / "DATA.BIN"), data);
  const std::string errors = ReadFile(run.ReceiveDir() / "VORBEX.ERR");
  std::smatch logged;
  ASSERT_TRUE(std::regex_search(errors, logged, std::regex("RunTime Error #([0-9]+) at")))
      << errors;
  const std::string output = run.ReceiverOutput();
  EXPECT_NE(output.find("Runtime error " + logged[1].str() + " at "), std::string::npos) << output;
  EXPECT_NE(output.find("Received DATA.BIN (5000 bytes, "), std::string::npos) << output;
}

// `vorbex S1 F | head -1`: the reader of the output goes away after the
// first line, before the transfer starts; the send goes on and succeeds.
TEST(ClosedPipe, TransferGoesOnWithoutItsConsole) {
  CableRun run({"--baud", "921600"});
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::vector<std::uint8_t> data = RandomBytes(30000, 25);
  ChildOptions options = run.Sender(data);
  options.stdoutPath = "/proc/self/fd/" + std::to_string(ends[1]);
  Child sender(options);
  ::close(ends[1]);
  std::string first;
  char c = 0;
  while (::read(ends[0], &c, 1) == 1 && (c != '\n' || first.empty())) first.push_back(c);
  ::close(ends[0]);  // as head -1 does
  Child receiver(run.Receiver());
  EXPECT_EQ(sender.Wait(60s), 0);
  EXPECT_EQ(receiver.Wait(60s), 0) << run.ReceiverOutput();
  EXPECT_EQ(ReadBytes(run.ReceiveDir() / "DATA.BIN"), data);
  const std::string errors = ReadFile(run.SendDir() / "VORBEX.ERR");
  EXPECT_EQ(errors.find("RunTime Error"), std::string::npos) << errors;
}

// The largest file the figures can show is taken (it goes on to the port,
// which here does not exist); one byte more is refused before the port is
// touched.
TEST(FileChecks, FileTooLargeForTheFiguresIsRefusedBeforeThePort) {
  const struct {
    std::uintmax_t size;
    const char* text;
    bool portTried;
  } cases[] = {
      {2147483648u, "  BIG.BIN is too large! (2147483648 bytes; at most 2147483647 can be sent)",
       false},
      {2147483647u, "Carrier NOT Detected!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TestDirectory dir;
    std::ofstream(dir.Path() / "BIG.BIN").close();
    fs::resize_file(dir.Path() / "BIG.BIN", c.size);  // sparse: no disk space taken
    Child sender(VorbexRun(dir.Path(), (dir.Path() / "missing").string(), {"S1", "BIG.BIN"}));
    EXPECT_EQ(sender.Wait(30s), 1);
    const std::string output = ReadFile(dir.Path() / "console.out");
    EXPECT_NE(output.find(c.text), std::string::npos) << output;
    EXPECT_EQ(output.find("Runtime error"), std::string::npos) << output;
    EXPECT_EQ(fs::exists(dir.Path() / "VORBEX.ERR"), c.portTried) << output;
  }
}

}  // namespace
}  // namespace vorbex::testing
