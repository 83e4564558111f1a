// File services on a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ThrowingEnvironment.h"

namespace vorbex::platform {
namespace {


class FilesTest : public ::testing::Test {
 protected:
  ThrowingEnvironment environment;
  std::string dir;

  void SetUp() override {
    ResetProcessStateForTests();
    InstallEnvironment(&environment);
    char pattern[] = "/tmp/vorbex-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    InstallEnvironment(nullptr);
    ResetProcessStateForTests();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  template <typename Body>
  static int FaultOf(Body body) {
    try {
      body();
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    return 0;
  }
};

TEST_F(FilesTest, CreateNewNeverTouchesWhatExists) {
  Put("old.txt", "keep me");
  ASSERT_EQ(::mkdir(Path("adir").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  for (const char* name : {"old.txt", "adir", "dangling"}) {
    DosFile file;
    file.Bind(Path(name));
    EXPECT_EQ(CreateNew(file), 80) << name;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(Get("old.txt"), "keep me");
  EXPECT_EQ(::access(Path("nowhere").c_str(), F_OK), -1);

  DosFile fresh;
  fresh.Bind(Path("new.bin"));
  ASSERT_EQ(CreateNew(fresh), 0);
  const std::uint8_t data[] = {1, 2, 3};
  WriteChecked(fresh, data, sizeof data);
  FlushToDiskChecked(fresh);
  EXPECT_EQ(FileSizeChecked(fresh), 3);
  EXPECT_EQ(Close(fresh), 0);
  EXPECT_EQ(Close(fresh), 6);
  EXPECT_EQ(Get("new.bin"), std::string("\1\2\3"));
}

TEST_F(FilesTest, OpenResultCodes) {
  Put("plain.txt", "x");
  ASSERT_EQ(::mkdir(Path("adir").c_str(), 0777), 0);
  const struct {
    std::string name;
    std::uint16_t code;
  } cases[] = {
      {"plain.txt", 0},
      {"missing.txt", 2},
      {"nodir/missing.txt", 3},
      {"plain.txt/below", 3},
      {"adir", 5},
  };
  for (const auto& c : cases) {
    DosFile file;
    file.Bind(Path(c.name));
    EXPECT_EQ(OpenExisting(file, OpenMode::Read), c.code) << c.name;
    EXPECT_EQ(file.IsOpen(), c.code == 0) << c.name;
  }
  EXPECT_EQ(Delete(Path("missing.txt")), 2);
  EXPECT_EQ(Delete(Path("adir")), 5);
  EXPECT_EQ(Delete(Path("plain.txt")), 0);
  EXPECT_EQ(::access(Path("plain.txt").c_str(), F_OK), -1);
}

TEST_F(FilesTest, ReadOnlyFileOpensForReading) {
  Put("ro.txt", "read only content");
  ASSERT_EQ(::chmod(Path("ro.txt").c_str(), 0444), 0);
  DosFile file;
  file.Bind(Path("ro.txt"));
  ASSERT_EQ(OpenExisting(file, OpenMode::Read), 0);
  EXPECT_EQ(FileSizeChecked(file), 17);
  std::uint8_t buffer[64];
  EXPECT_EQ(ReadChecked(file, buffer, 4), 4u);
  EXPECT_EQ(ReadChecked(file, buffer, sizeof buffer), 13u);  // fewer at the end
  EXPECT_EQ(ReadChecked(file, buffer, sizeof buffer), 0u);
  if (::geteuid() != 0) {  // root may write anyway
    DosFile writable;
    writable.Bind(Path("ro.txt"));
    EXPECT_EQ(OpenExisting(writable, OpenMode::ReadWrite), 5);
  }
}

TEST_F(FilesTest, CheckedOperationsFault) {
  DosFile closed;
  closed.Bind(Path("x"));
  std::uint8_t byte = 0;
  EXPECT_EQ(FaultOf([&] { ReadChecked(closed, &byte, 1); }), 103);
  EXPECT_EQ(FaultOf([&] { WriteChecked(closed, &byte, 1); }), 103);
  EXPECT_EQ(FaultOf([&] { FileSizeChecked(closed); }), 103);
  EXPECT_EQ(FaultOf([&] { FlushToDiskChecked(closed); }), 103);

  Put("r.txt", "abc");
  DosFile readOnly;
  readOnly.Bind(Path("r.txt"));
  ASSERT_EQ(OpenExisting(readOnly, OpenMode::Read), 0);
  EXPECT_EQ(FaultOf([&] { WriteChecked(readOnly, &byte, 1); }), 101);
  EXPECT_EQ(Get("r.txt"), "abc");

  EXPECT_EQ(FaultOf([&] { AppendTextChecked(Path("nodir/LOG"), "x"); }), 3);
}

TEST_F(FilesTest, AppendCreatesAndCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  const std::string head(300, 'h');
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"missing file", "", "NEW"},
      {"no end mark", "abc", "abcNEW"},
      {"end mark at the end", "abc\x1a", "abcNEW"},
      {"first of two marks", head + "ab\x1a" "cd\x1a" "ef", head + "abNEW"},
      {"mark just inside the window", "\x1a" + std::string(127, 't'), "NEW"},
      {"mark before the window is kept", "\x1a" + std::string(128, 't'), "\x1a" + std::string(128, 't') + "NEW"},
  };
  for (const auto& c : cases) {
    const std::string name = "LOG";
    ::unlink(Path(name).c_str());
    if (!c.before.empty()) Put(name, c.before);
    AppendTextChecked(Path(name), "NEW");
    EXPECT_EQ(Get(name), c.after) << c.name;
  }
}

TEST_F(FilesTest, TwoProcessesAppendingNeverInterleave) {
  const std::string log = Path("SHARED.LOG");
  constexpr int kEntries = 200;
  auto entry = [](char who, int n) {
    return "\r\n" + std::string(60, who) + " " + std::to_string(n) + "\r\n" + std::string(200, who) + "\r\n";
  };
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    const char who = i == 0 ? 'a' : 'b';
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      try {
        for (int n = 0; n < kEntries; ++n) AppendTextChecked(log, entry(who, n));
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Walk the file entry by entry: each must be a whole entry of one writer,
  // in that writer's order.
  const std::string text = Get("SHARED.LOG");
  int next[2] = {0, 0};
  std::size_t at = 0;
  while (at < text.size()) {
    const char who = text[at + 2];
    ASSERT_TRUE(who == 'a' || who == 'b') << "at " << at;
    const int index = who == 'a' ? 0 : 1;
    const std::string expected = entry(who, next[index]);
    ASSERT_EQ(text.compare(at, expected.size(), expected), 0) << "at " << at;
    at += expected.size();
    ++next[index];
  }
  EXPECT_EQ(next[0], kEntries);
  EXPECT_EQ(next[1], kEntries);
}

TEST_F(FilesTest, MovedHandleKeepsTheOpenFile) {
  Put("m.txt", "moved");
  DosFile first;
  first.Bind(Path("m.txt"));
  ASSERT_EQ(OpenExisting(first, OpenMode::Read), 0);
  DosFile second = std::move(first);
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(FileSizeChecked(second), 5);
}

}  // namespace
}  // namespace vorbex::platform
