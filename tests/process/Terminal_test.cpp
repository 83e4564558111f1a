// The terminals VORBEX meets: a sender runs in tmux under `script`, which
// records every byte the program wrote, while a receiver takes the file at
// the cable's other end. Also the plain text that a file receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testing/ProcessHarness.h"

namespace vorbex::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sender in a terminal of the given size, its raw output in dir/raw.out.
class TerminalRun {
 public:
  TerminalRun(const std::string& environment, int columns, int rows)
      : cable_(dir_.Path(), {"--baud", "921600"}) {
    fs::create_directory(dir_.Path() / "send");
    fs::create_directory(dir_.Path() / "recv");
    WriteFile(dir_.Path() / "send" / "SHOW.BIN", RandomBytes(400000, 3));
    receiver_.emplace(VorbexRun(dir_.Path() / "recv", cable_.EndB(), {"R1", "SHOW.BIN"}));
    const std::string sender = "cd " + ShellQuote((dir_.Path() / "send").string()) + " && " +
                               environment + " VORBEX_COM1=" + ShellQuote(cable_.EndA()) + " " +
                               ShellQuote(VORBEX_BINARY) + " S1 SHOW.BIN";
    const std::string command = "script -qfe -c " + ShellQuote(sender) + " " +
                                ShellQuote(RawPath().string()) + "; echo EXIT=$?; sleep 60";
    session_.emplace(command, columns, rows);
  }
  ~TerminalRun() {
    session_.reset();
    if (receiver_) receiver_->Wait(30s);
  }
  const TmuxSession& Session() const { return *session_; }
  fs::path RawPath() const { return dir_.Path() / "raw.out"; }
  std::string Raw() const { return ReadFile(RawPath()); }
  bool WaitForEnd() const { return session_->WaitForText("EXIT=", 120s); }

 private:
  TestDirectory dir_;
  NullModem cable_;
  std::optional<Child> receiver_;
  std::optional<TmuxSession> session_;
};

bool AllAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(screen.substr(start, end - start));
  }
  return rows;
}

// Every select-graphic-rendition sequence that sets something other than
// the terminal's defaults.
std::vector<std::string> ColourSequences(const std::string& raw) {
  std::vector<std::string> found;
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), sgr); it != std::sregex_iterator();
       ++it) {
    const std::string parameters = (*it)[1];
    if (parameters != "0" && !parameters.empty()) found.push_back(parameters);
  }
  return found;
}

TEST(Terminal, NoColorKeepsTheFrameAndLayoutWithoutColours) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun run("LC_ALL=C.UTF-8 NO_COLOR=1", 80, 25);
  ASSERT_TRUE(run.Session().Started());
  ASSERT_TRUE(run.Session().WaitForText("Cur Block #     : ", 60s)) << run.Session().Screen();
  const std::vector<std::string> rows = Rows(run.Session().Screen());
  ASSERT_GE(rows.size(), 22u);
  EXPECT_EQ(rows[5].find("\u2554"), 19u) << "frame at screen column 20, row 6";
  EXPECT_NE(rows[6].find("\u2551 VORBEX 2.31 18-MAR-92"), std::string::npos);
  EXPECT_NE(rows[14].find("Cur Block #     : "), std::string::npos);
  EXPECT_EQ(rows[21].find("\u255A"), 19u);
  ASSERT_TRUE(run.WaitForEnd()) << run.Session().Screen();
  EXPECT_NE(run.Session().Screen().find("EXIT=0"), std::string::npos);
  const std::string raw = run.Raw();
  EXPECT_NE(raw.find("\x1b[2J"), std::string::npos) << "the window is drawn, not plain text";
  EXPECT_EQ(ColourSequences(raw), std::vector<std::string>{});
}

TEST(Terminal, ColourWithoutNoColor) {  // the check above can see colours
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun run("", 80, 25);
  ASSERT_TRUE(run.Session().Started());
  ASSERT_TRUE(run.WaitForEnd()) << run.Session().Screen();
  EXPECT_FALSE(ColourSequences(run.Raw()).empty());
}

// A dumb terminal and one too small for the window get plain text: no
// escape sequence at all, the labelled rows one a line.
TEST(Terminal, DumbOrSmallTerminalGetsPlainText) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  const struct {
    const char* name;
    const char* environment;
    int columns;
    int rows;
  } cases[] = {{"TERM=dumb", "TERM=dumb", 80, 25},
               {"40x12", "", 40, 12},
               {"61 columns", "", 61, 30},
               {"21 rows", "", 80, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run(c.environment, c.columns, c.rows);
    ASSERT_TRUE(run.Session().Started());
    ASSERT_TRUE(run.WaitForEnd()) << run.Session().Screen();
    const std::string screen = run.Session().Screen();
    EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
    const std::string raw = run.Raw();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw.substr(0, 400);
    EXPECT_TRUE(AllAscii(raw)) << raw.substr(0, 400);
    EXPECT_NE(raw.find("\nSyncronized!  <ESC> or <CTRL-X> to abort at block end!\r\n"),
              std::string::npos);
    EXPECT_NE(raw.find("\r\nXfer Status     : Allok!\r\n"), std::string::npos);
    EXPECT_NE(raw.find("\r\nTotal Bytes Sent: 400000\r\n"), std::string::npos)
        << "the last figures come out";
  }
}

// A locale that is not UTF-8 still gets the window, its frame in ASCII,
// whatever LANG says beneath it.
TEST(Terminal, LocaleWithoutUtf8GetsTheFrameInAscii) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun run("LC_ALL=C LANG=en_US.UTF-8", 80, 25);
  ASSERT_TRUE(run.Session().Started());
  ASSERT_TRUE(run.Session().WaitForText("Cur Block #     : ", 60s)) << run.Session().Screen();
  const std::vector<std::string> rows = Rows(run.Session().Screen());
  ASSERT_GE(rows.size(), 22u);
  EXPECT_EQ(rows[5], std::string(19, ' ') + "+" + std::string(41, '=') + "+");
  EXPECT_EQ(rows[6].find("| VORBEX 2.31 18-MAR-92"), 19u) << rows[6];
  EXPECT_EQ(rows[6].rfind('|'), 61u) << rows[6];
  ASSERT_TRUE(run.WaitForEnd()) << run.Session().Screen();
  EXPECT_NE(run.Session().Screen().find("EXIT=0"), std::string::npos);
  const std::string raw = run.Raw();
  EXPECT_NE(raw.find("\x1b[2J"), std::string::npos) << "the window is drawn";
  EXPECT_TRUE(AllAscii(raw));
}

// Shrunk below the window in the middle of a run, the terminal goes on as
// one that started small: the drawing is cleared once and plain lines
// follow, the window's current rows first, the last figures at the end.
TEST(Terminal, ShrunkBelowTheWindowGoesOnInPlainText) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun run("", 100, 30);
  ASSERT_TRUE(run.Session().Started());
  ASSERT_TRUE(run.Session().WaitForText("Cur Block #     : ", 60s)) << run.Session().Screen();
  ASSERT_TRUE(run.Session().Resize(60, 20));
  ASSERT_TRUE(run.WaitForEnd()) << run.Session().Screen();
  EXPECT_NE(run.Session().Screen().find("EXIT=0"), std::string::npos) << run.Session().Screen();
  const std::string raw = run.Raw();
  const std::string handOver = "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
  const std::size_t plain = raw.rfind(handOver);
  ASSERT_NE(plain, std::string::npos) << "the drawn window is cleared";
  const std::string after = raw.substr(plain + handOver.size());
  EXPECT_EQ(after.find('\x1b'), std::string::npos) << "plain text only\n" << after.substr(0, 600);
  EXPECT_TRUE(AllAscii(after));
  EXPECT_TRUE(after.starts_with("Syncronized!  <ESC> or <CTRL-X> to abort at block end!\r\n"))
      << after.substr(0, 600);
  EXPECT_NE(after.find("\r\nFile: SHOW.BIN\r\n"), std::string::npos) << after.substr(0, 600);
  EXPECT_NE(after.find("\r\nTotal Bytes Sent: 400000\r\n"), std::string::npos)
      << after.substr(after.size() > 600 ? after.size() - 600 : 0);
}

TEST(Terminal, ResizeDrawsTheWindowAgainWhole) {
  if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  TerminalRun run("", 100, 30);
  ASSERT_TRUE(run.Session().Started());
  ASSERT_TRUE(run.Session().WaitForText("Cur Block #     : ", 60s)) << run.Session().Screen();
  const std::size_t before = run.Raw().size();
  ASSERT_TRUE(run.Session().Resize(80, 24));
  // Drawn again: the terminal is cleared and every row of the window sent.
  const auto redrawn = [&] {
    const std::string raw = run.Raw();
    const std::size_t clear = raw.find("\x1b[2J", before);
    return clear != std::string::npos &&
           raw.find("VORBEX 2.31 18-MAR-92", clear) != std::string::npos &&
           raw.find("( <ESC> OR ^X to Cancel )", clear) != std::string::npos;
  };
  EXPECT_TRUE(PollUntil(redrawn, 60s)) << run.Raw().substr(before, 600);
  ASSERT_TRUE(run.WaitForEnd()) << run.Session().Screen();
  EXPECT_NE(run.Session().Screen().find("EXIT=0"), std::string::npos);
}

// What a file receives for the runs that end before a transfer, line by line.
TEST(PlainOutput, MessagesAsTheyStand) {
  const std::vector<std::string> usage = {
      "",
      "  VORBEX 2.31 18-MAR-92 ",
      "",
      " VORBEX needs this input:",
      "",
      " VORBEX S4 [Drv][Dir]<filename.typ> {/D}  (send via COM4 DirectVideo)",
      " VORBEX R3 [Drv][Dir]<filename.typ> {/F}  (recv via COM3 BIOS Vid & FIFO)",
      " VORBEX S1 [Drv][Dir]<filename.typ>       (send via COM1 BIOS Vid)",
      " VORBEX S2 [Drv][Dir]<filename.typ> {/L}  (send via COM2 BIOS Vid & Disable Log)",
      "",
      " Items in {} are optional and enabled!",
  };
  TestDirectory dir;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string device;
    std::vector<std::string> lines;
  } cases[] = {
      {"usage", {}, "/dev/null", usage},
      {"no carrier",
       {"R1", "IN.BIN"},
       (dir.Path() / "missing").string(),
       // The reason goes to standard error (the same file here) when the
       // port fails, before the screen's text is flushed.
       {"COM1 (" + (dir.Path() / "missing").string() + "): No such file or directory",
        "Carrier NOT Detected!", "", "    COM1: Initialization Failed!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(VorbexRun(dir.Path(), c.device, c.args));
    ASSERT_EQ(child.Wait(30s), 1);
    EXPECT_EQ(Rows(ReadFile(dir.Path() / "console.out")), c.lines);
  }
}

}  // namespace
}  // namespace vorbex::testing
