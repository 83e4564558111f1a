// The status window as a person sees it: the sender runs in a real
// terminal (tmux) while a receiver takes the file at the cable's other end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "ProcessHarness.h"

namespace vorbex::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Capture(const std::string& session) {
  std::string command = "tmux capture-pane -p -t " + session + " 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

std::string Line(const std::string& screen, int row) {  // 1-based
  std::size_t start = 0;
  for (int r = 1; r < row && start != std::string::npos; ++r) {
    start = screen.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  return screen.substr(start, screen.find('\n', start) - start);
}

TEST(Screen, StatusWindowDuringATransferInARealTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  fs::create_directory(dir.Path() / "send");
  fs::create_directory(dir.Path() / "recv");
  Cable cable(dir.Path(), {"--baud", "115200"});
  WriteFile(dir.Path() / "send" / "SHOW.BIN", RandomBytes(120000, 9));
  Child receiver(VorbexRun(dir.Path() / "recv", cable.EndB(), {"R1", "SHOW.BIN"}));

  std::string session = "vorbex-screen-" + std::to_string(getpid());
  std::string command = "tmux new-session -d -s " + session + " -x 80 -y 25 \"cd '" +
                        (dir.Path() / "send").string() + "' && VORBEX_COM1='" + cable.EndA() + "' '" +
                        VORBEX_BINARY + "' S1 SHOW.BIN; echo EXIT=\\$?; sleep 30\"";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::string screen;
  for (int i = 0; i < 300 && screen.find("Cur Block #") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    screen = Capture(session);
  }
  // Wait for a few blocks to show progress figures.
  std::this_thread::sleep_for(1500ms);
  screen = Capture(session);
  std::string row6 = Line(screen, 6);
  std::string row7 = Line(screen, 7);
  std::string exitScreen;
  for (int i = 0; i < 600 && exitScreen.find("EXIT=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    exitScreen = Capture(session);
  }
  std::string flags;
  if (FILE* pipe = popen(("tmux display -p -t " + session + " '#{cursor_flag} #{alternate_on}'").c_str(), "r")) {
    char buffer[64] = {};
    if (fgets(buffer, sizeof buffer, pipe) != nullptr) flags = buffer;
    pclose(pipe);
  }
  std::system(("tmux kill-session -t " + session + " 2>/dev/null").c_str());
  receiver.Wait(30s);

  EXPECT_NE(Line(screen, 4).find("Syncronized!  <ESC> or <CTRL-X> to abort at block end!"), std::string::npos)
      << screen;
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
  EXPECT_EQ(exitScreen.find("╔"), std::string::npos) << "the window is closed at the end\n" << exitScreen;
}

}  // namespace
}  // namespace vorbex::test
