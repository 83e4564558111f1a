// The status window as a person sees it: the sender runs in a real
// terminal (tmux) while a receiver takes the file at the cable's other end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Skips row - 1 newlines to find where the row starts. A row past the end of the text gives an
// empty string, so a check on it fails as "not found" and nothing throws.
std::string Line(const std::string& screen, int row) {  // 1-based
  std::size_t start = 0;
  for (int r = 1; r < row && start != std::string::npos; ++r) {
    start = screen.find('\n', start);
    // Steps over the newline just found; without this the next search would stop at the same one
    // again.
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  // On a last row with no newline, find gives npos and the count stays larger than the rest, so
  // substr stops at the end: row 2 of "a\nb" starts at 2 and gives "b".
  return screen.substr(start, screen.find('\n', start) - start);
}

TEST(Screen, StatusWindowDuringATransferInARealTerminal) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TestDirectory dir;
  fs::create_directory(dir.Path() / "send");
  fs::create_directory(dir.Path() / "recv");
  NullModem cable(dir.Path(), {"--baud", "115200"});
  // A line at 115200 baud with ten bits a byte needs over ten seconds for 120000 bytes, which
  // leaves time to capture the window while it is still open.
  WriteFile(dir.Path() / "send" / "SHOW.BIN", RandomBytes(120000, 9));
  Child receiver(VorbexRun(dir.Path() / "recv", cable.EndB(), {"R1", "SHOW.BIN"}));

  // The echo puts the sender's exit code on the screen as text to wait for, and the sleep keeps
  // the terminal alive afterwards so that its final state can still be read.
  TmuxSession session("cd " + ShellQuote((dir.Path() / "send").string()) +
                          " && LC_ALL=C.UTF-8 VORBEX_COM1=" + ShellQuote(cable.EndA()) + " " +
                          ShellQuote(VORBEX_BINARY) + " S1 SHOW.BIN; echo EXIT=$?; sleep 30",
                      80, 25);
  ASSERT_TRUE(session.Started());
  // The estimate comes once block 2 is accepted: the window shows progress.
  ASSERT_TRUE(session.WaitForText("Min and", 30s)) << session.Screen();
  // One copy, taken in mid-transfer, serves all the window checks below; a later call would show
  // the screen after the window has closed.
  const std::string screen = session.Screen();
  const std::string row6 = Line(screen, 6);
  const std::string row7 = Line(screen, 7);
  ASSERT_TRUE(session.WaitForText("EXIT=", 60s)) << session.Screen();
  const std::string exitScreen = session.Screen();
  // Asked while the shell sleeps, so the answer describes the terminal as the sender left it.
  const std::string flags = session.Display("#{cursor_flag} #{alternate_on}");
  receiver.Wait(30s);

  EXPECT_NE(Line(screen, 4).find("Syncronized!  <ESC> or <CTRL-X> to abort at block end!"),
            std::string::npos)
      << screen;
  // find counts bytes, not columns: offset 19 is column 20 only if each of the 19 characters
  // before it takes one byte, as spaces do. A box character takes three in UTF-8.
  EXPECT_EQ(row6.find("╔"), 19u) << screen;  // screen column 20
  EXPECT_NE(row6.find("═══════"), std::string::npos) << screen;
  EXPECT_NE(row7.find("║ VORBEX 2.31 18-MAR-92"), std::string::npos) << screen;
  EXPECT_NE(screen.find("BIOS= ON  LOG= ON  FIFO=OFF"), std::string::npos) << screen;
  EXPECT_NE(screen.find("File: SHOW.BIN"), std::string::npos) << screen;
  EXPECT_NE(screen.find("File Size       : 120000"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Port            : COM1:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Xfer Status     : Allok!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("( <ESC> OR ^X to Cancel )"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Min and"), std::string::npos) << "estimate after block 2\n" << screen;
  EXPECT_NE(exitScreen.find("EXIT=0"), std::string::npos) << exitScreen;
  EXPECT_EQ(flags, "1 0\n") << "cursor visible, normal screen after the run";
  EXPECT_EQ(exitScreen.find("╔"), std::string::npos) << "the window is closed at the end\n"
                                                     << exitScreen;
}

}  // namespace
}  // namespace vorbex::testing
