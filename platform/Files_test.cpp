// File services on a temporary directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/sim/PlatformResets.h"
#include "platform/sim/SimPlatform.h"
#include "testing/ThrowingEnvironment.h"

namespace vorbex::platform {
namespace {

// The descriptor this process has open on `path`, found through
// /proc/self/fd since a file handle keeps its descriptor to itself; -1 when
// there is none.
int OpenDescriptorOf(const std::string& path) {
  // The links under /proc/self/fd show resolved paths, so the wanted path is resolved the same way
  // before comparing. A path that does not exist ends the search here with -1.
  char wanted[PATH_MAX];
  if (::realpath(path.c_str(), wanted) == nullptr) return -1;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    // readlink does not end its result with a zero byte, so one byte of the buffer is kept free
    // for it.
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // The entries "." and ".." are no links, so readlink fails on them and they are passed over.
    if (length <= 0) continue;
    target[length] = '\0';
    // The search goes on after a match: with several descriptors on one file, the last one listed
    // is returned.
    if (std::strcmp(target, wanted) == 0) found = std::atoi(entry->d_name);
  }
  ::closedir(fds);
  return found;
}

// Gives each test an empty directory and an environment of its own, installed for as long as the
// test runs. A run-time fault then arrives as a ProcessEnded exception, which FaultOf turns into a
// number to compare.
class FilesTest : public ::testing::Test {
 protected:
  testing::ThrowingEnvironment environment;
  std::string dir;

  void SetUp() override {
    sim::ResetProcessState();
    InstallEnvironment(&environment);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vorbex-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // The report style is a variable of Process.cpp outside ProcessState, so a test that chose
    // Diagnostic has it put back here.
    SetFaultReport(FaultReport::Brief);
    // The installed pointer refers to a member of this fixture and must be gone before the fixture
    // is destroyed.
    InstallEnvironment(nullptr);
    sim::ResetProcessState();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& content) const {
    // The temporary stream is destroyed at the end of the statement, so the content is written and
    // the file closed before a test opens it.
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs the body and returns the code the process would have ended with, or 0 when the body came
  // back normally. Exceptions of other types pass through and fail the test.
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
    // 80 is Fault::FileExists. The name counts as taken whether a file, a directory or a link
    // without a target stands there.
    EXPECT_EQ(CreateNew(file), 80) << name;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(Get("old.txt"), "keep me");
  // A create that followed the dangling link would have made its target, so the target must still
  // be missing.
  EXPECT_EQ(::access(Path("nowhere").c_str(), F_OK), -1);

  DosFile fresh;
  fresh.Bind(Path("new.bin"));
  ASSERT_EQ(CreateNew(fresh), 0);
  const std::uint8_t data[] = {1, 2, 3};
  WriteChecked(fresh, data, sizeof data);
  FlushToDiskChecked(fresh);
  EXPECT_EQ(FileSizeChecked(fresh), 3);
  EXPECT_EQ(Close(fresh), 0);
  // 6 is Fault::InvalidHandle: after the first Close the handle holds nothing that could be closed
  // again.
  EXPECT_EQ(Close(fresh), 6);
  EXPECT_EQ(Get("new.bin"), std::string("\1\2\3"));
}

TEST_F(FilesTest, OpenResultCodes) {
  Put("plain.txt", "x");
  ASSERT_EQ(::mkdir(Path("adir").c_str(), 0777), 0);
  // 2 is a missing file in a folder that exists, 3 a path whose folder part is missing or is
  // itself a plain file, and 5 a directory opened as a file.
  const struct {
    std::string name;
    std::uint16_t code;
  } cases[] = {
      {"plain.txt", 0},       {"missing.txt", 2}, {"nodir/missing.txt", 3},
      {"plain.txt/below", 3}, {"adir", 5},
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
  // The file has 17 bytes: the reads give 4, then the remaining 13 although 64 are asked for, then
  // 0. The end of the file is thus told by the count and raises no fault.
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
  // Bind only sets the name. Without an open, each checked operation ends in 103,
  // Fault::FileNotOpen.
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

  // The folder is missing, so the fault carries 3, PathNotFound, and not the 101 of a failed
  // write.
  EXPECT_EQ(FaultOf([&] { AppendTextChecked(Path("nodir/LOG"), "x"); }), 3);
}

TEST_F(FilesTest, AppendCreatesAndCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  const std::string head(300, 'h');
  // The window is the last 128 bytes. A mark followed by 127 bytes is the window's first byte, so
  // the whole file is cut; followed by 128 it lies one byte outside and stays. The literals are
  // split after \x1a because the hex escape would otherwise swallow the letters c, d, e and f as
  // further digits.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"missing file", "", "NEW"},
      {"no end mark", "abc", "abcNEW"},
      {"end mark at the end", "abc\x1a", "abcNEW"},
      {"first of two marks",
       head + "ab\x1a"
              "cd\x1a"
              "ef",
       head + "abNEW"},
      {"mark just inside the window", "\x1a" + std::string(127, 't'), "NEW"},
      {"mark before the window is kept", "\x1a" + std::string(128, 't'),
       "\x1a" + std::string(128, 't') + "NEW"},
  };
  for (const auto& c : cases) {
    const std::string name = "LOG";
    ::unlink(Path(name).c_str());
    // An empty "before" leaves the log absent, so the append has to create it.
    if (!c.before.empty()) Put(name, c.before);
    AppendTextChecked(Path(name), "NEW");
    EXPECT_EQ(Get(name), c.after) << c.name;
  }
}

// A log reached through a link is written only where the link and the file
// behind it have one owner; a planted link is refused without a fault and
// noted once.
TEST_F(FilesTest, LogThroughALinkToAnotherOwnersFileIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  constexpr uid_t kOther = 65534;
  Put("mine.txt", "m");
  Put("theirs.txt", "t");
  ASSERT_EQ(::chown(Path("theirs.txt").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::symlink(Path("mine.txt").c_str(), Path("OWN.LOG").c_str()), 0);
  ASSERT_EQ(::symlink(Path("theirs.txt").c_str(), Path("PLANTED.LOG").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nothing.txt").c_str(), Path("DANGLING.LOG").c_str()), 0);
  // lchown changes the link itself; chown would follow it and fail, as there is no target.
  ASSERT_EQ(::lchown(Path("DANGLING.LOG").c_str(), kOther, kOther), 0);
  TakeRefusedLogNoticeText();  // what an earlier test left

  AppendTextChecked(Path("OWN.LOG"), "1");
  EXPECT_EQ(FaultOf([&] { AppendTextChecked(Path("PLANTED.LOG"), "2"); }), 0);
  // The unchecked append also reports success for a refused log, so a caller cannot tell the
  // refusal from its result.
  EXPECT_TRUE(AppendText(Path("PLANTED.LOG"), "3"));
  EXPECT_EQ(FaultOf([&] { AppendTextChecked(Path("DANGLING.LOG"), "4"); }), 0);

  EXPECT_EQ(Get("mine.txt"), "m1");
  EXPECT_EQ(Get("theirs.txt"), "t");
  EXPECT_NE(::access(Path("nothing.txt").c_str(), F_OK), 0) << "nothing created through it";
  // PLANTED.LOG was refused twice but has one line, and the lines stand in the order of the first
  // refusals.
  EXPECT_EQ(TakeRefusedLogNoticeText(),
            Path("PLANTED.LOG") + " is a symbolic link to a file of another owner: not written\n" +
                Path("DANGLING.LOG") +
                " is a symbolic link to a file of another owner: not written\n");
  EXPECT_EQ(TakeRefusedLogNoticeText(), "") << "taken once";
}

TEST_F(FilesTest, TwoProcessesAppendingNeverInterleave) {
  const std::string log = Path("SHARED.LOG");
  constexpr int kEntries = 200;
  auto entry = [](char who, int n) {
    return "\r\n" + std::string(60, who) + " " + std::to_string(n) + "\r\n" +
           std::string(200, who) + "\r\n";
  };
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    const char who = i == 0 ? 'a' : 'b';
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    // The child leaves through _exit on both paths. Returning from the test body instead would run
    // TearDown in the child and delete the directory under the other writer.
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
    // An entry opens with CR LF, so its writer's letter is at offset 2.
    const char who = text[at + 2];
    ASSERT_TRUE(who == 'a' || who == 'b') << "at " << at;
    const int index = who == 'a' ? 0 : 1;
    // The entry is rebuilt from the writer's own counter, so a torn, lost, repeated or reordered
    // entry fails the comparison below.
    const std::string expected = entry(who, next[index]);
    ASSERT_EQ(text.compare(at, expected.size(), expected), 0) << "at " << at;
    // The length depends on the digits of the number: 268 bytes for entry 7, 269 for entry 10.
    at += expected.size();
    ++next[index];
  }
  EXPECT_EQ(next[0], kEntries);
  EXPECT_EQ(next[1], kEntries);
}

// What the exit handler of a fault in a log append found: the trap's own
// entry goes to the same log, so the lock must be free by then.
struct TrapRecord {
  std::string log;
  sim::TestDisk* disk;
  std::optional<bool> lockWasFree;  // unset: the handler never ran
};
// An exit handler is a plain function without arguments, so the test passes its data through this
// variable.
TrapRecord g_trap;

void AppendFromExitHandler() {
  // A flock belongs to one opening of the file, so a separate open meets a lock still held by the
  // append even within the same process.
  const int probe = ::open(g_trap.log.c_str(), O_RDWR | O_CLOEXEC);
  g_trap.lockWasFree = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
  // Closing the probe also drops the lock it has just taken, which the append below would
  // otherwise wait for.
  if (probe >= 0) ::close(probe);
  if (!*g_trap.lockWasFree) return;  // appending now would wait for ever
  g_trap.disk->LimitWrites(std::nullopt);
  AppendTextChecked(g_trap.log, "TRAP");
}

TEST_F(FilesTest, AFullDiskWhileAppendingLeavesTheLogFreeForTheExitChain) {
  ASSERT_EQ(::symlink("/dev/full", Path("FULL.ERR").c_str()), 0);
  // With a budget of 5, "FIRST ENTRY" leaves "FIRST" and faults; the handler lifts the limit and
  // adds "TRAP". /dev/full fails writes with ENOSPC whatever the budget is.
  const struct {
    const char* name;
    std::optional<std::size_t> budget;
    std::string expected;  // the log afterwards; empty: not checked
  } cases[] = {
      {"LOG.ERR", 5, "FIRSTTRAP"},     // what fitted, then the trap's entry whole
      {"FULL.ERR", std::nullopt, ""},  // the trap's own entry faults too
  };
  for (const auto& c : cases) {
    sim::ResetProcessState();
    SetFaultReport(FaultReport::Diagnostic);
    g_trap = TrapRecord{Path(c.name), &environment.Disk(), std::nullopt};
    environment.Disk().LimitWrites(c.budget);
    SetExitHandler(AppendFromExitHandler);
    // For FULL.ERR the handler's append faults while the chain runs, which ends the process at
    // once, again with 101.
    EXPECT_EQ(FaultOf([&] { AppendTextChecked(Path(c.name), "FIRST ENTRY"); }), 101) << c.name;
    EXPECT_NE(FaultReportText().find(std::strerror(ENOSPC)), std::string::npos)
        << FaultReportText();
    // An unset value differs from true, so a handler that never ran fails here too.
    EXPECT_EQ(g_trap.lockWasFree, std::optional<bool>(true)) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(Get(c.name), c.expected);
    }
  }
}

TEST_F(FilesTest, WriteBudgetIsSharedAndFailsAsAFullDisk) {
  DosFile file;
  file.Bind(Path("data.bin"));
  ASSERT_EQ(CreateNew(file), 0);
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  // Of the 10 bytes, data.bin takes 4 and LOG takes 4. The next write of 4 finds 2 left, puts down
  // 1 and 2, and faults.
  environment.Disk().LimitWrites(10);
  WriteChecked(file, bytes, sizeof bytes);
  AppendTextChecked(Path("LOG"), "abcd");
  SetFaultReport(FaultReport::Diagnostic);
  EXPECT_EQ(FaultOf([&] { WriteChecked(file, bytes, sizeof bytes); }), 101);
  EXPECT_NE(FaultReportText().find(std::strerror(ENOSPC)), std::string::npos) << FaultReportText();
  EXPECT_EQ(Get("data.bin"), std::string("\1\2\3\4\1\2")) << "what fits is written";
  EXPECT_EQ(FaultOf([&] { AppendTextChecked(Path("LOG"), "e"); }), 101) << "the budget is spent";

  environment.Disk().LimitWrites(std::nullopt);
  sim::ResetProcessState();
  WriteChecked(file, bytes, sizeof bytes);
  AppendTextChecked(Path("LOG"), "e");
  // The 6 bytes from before the limit was lifted and the 4 written since.
  EXPECT_EQ(FileSizeChecked(file), 10);
  EXPECT_EQ(Get("LOG"), "abcde");
}

TEST_F(FilesTest, ANewSimulatedPlatformLiftsTheWriteBudget) {
  environment.Disk().LimitWrites(0);
  // Nothing but this construction stands between the budget of 0 and the append.
  sim::SimPlatform sim;
  AppendTextChecked(Path("LOG"), "abc");
  EXPECT_EQ(Get("LOG"), "abc") << "a budget left by an earlier test would fault here";
}

// Files and folders by identity, as FlushToDiskChecked flushed them.
std::vector<std::pair<dev_t, ino_t>> g_flushed;

// A descriptor carries no name, so the flushed object is noted by device and inode; IdentityOf
// takes the same pair from a path.
void RecordFlush(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) == 0) g_flushed.emplace_back(info.st_dev, info.st_ino);
}

std::pair<dev_t, ino_t> IdentityOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_dev, info.st_ino};
}

TEST_F(FilesTest, FlushMakesTheFileAndItsNameDurable) {
  ASSERT_EQ(::mkdir(Path("in").c_str(), 0777), 0);
  DosFile file;
  file.Bind(Path("in/new.bin"));
  ASSERT_EQ(CreateNew(file), 0);
  const std::uint8_t byte = 7;
  WriteChecked(file, &byte, 1);
  g_flushed.clear();
  environment.Disk().ObserveFlushes(RecordFlush);
  FlushToDiskChecked(file);
  // Comparing whole vectors also fixes the order, the file before its folder, and rules out
  // further flushes.
  const std::vector<std::pair<dev_t, ino_t>> expected{IdentityOf(Path("in/new.bin")),
                                                      IdentityOf(Path("in"))};
  EXPECT_EQ(g_flushed, expected);

  // A folder that cannot be flushed is a write fault: the name may be lost.
  ASSERT_EQ(::unlink(Path("in/new.bin").c_str()), 0);
  ASSERT_EQ(::rmdir(Path("in").c_str()), 0);
  // The open handle outlives the unlink, so it is the removed folder that cannot be flushed.
  EXPECT_EQ(FaultOf([&] { FlushToDiskChecked(file); }), 101);
}

TEST_F(FilesTest, OpeningForReadingNeverWaitsAndTellsRegularFiles) {
  Put("plain.txt", "abc");
  Put("empty.txt", "");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  // Both empty.txt and /proc/cpuinfo show size 0, so the size alone cannot separate them; only the
  // second gives bytes when read.
  const struct {
    std::string path;
    bool regular;
  } cases[] = {
      {Path("plain.txt"), true}, {Path("empty.txt"), true},
      {Path("fifo"), false},  // no writer: a blocking open would wait for one
      {"/dev/null", false},      {"/proc/cpuinfo", false},  // reads as size 0, gives bytes
  };
  for (const auto& c : cases) {
    if (::access(c.path.c_str(), R_OK) != 0) continue;  // no /proc here
    DosFile file;
    file.Bind(c.path);
    ::alarm(10);  // a hanging open ends the test run rather than stalling it
    ASSERT_EQ(OpenExisting(file, OpenMode::Read), 0) << c.path;
    ::alarm(0);
    EXPECT_EQ(IsRegularFile(file), c.regular) << c.path;
    if (c.regular) {
      const int fd = OpenDescriptorOf(c.path);
      ASSERT_GE(fd, 0) << c.path;
      // F_GETFL asks the system for the flags of the open file, so a non-blocking flag still set
      // after the open would show.
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path << " reads block again";
    }
  }

  // The probe of a size-0 file leaves the position where it was.
  DosFile generated;
  generated.Bind("/proc/cpuinfo");
  if (OpenExisting(generated, OpenMode::Read) == 0) {
    std::ifstream direct("/proc/cpuinfo");
    std::string head(8, '\0');
    direct.read(head.data(), 8);
    ASSERT_FALSE(IsRegularFile(generated));
    std::uint8_t buffer[8] = {};
    // Had the probe used up even one byte, these eight would start later than those read directly.
    ASSERT_EQ(ReadChecked(generated, buffer, 8), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), 8), head);
  }
  DosFile closed;
  // A handle that was never opened gives false and raises no fault.
  EXPECT_FALSE(IsRegularFile(closed));
}

TEST_F(FilesTest, MovedHandleKeepsTheOpenFile) {
  Put("m.txt", "moved");
  DosFile first;
  first.Bind(Path("m.txt"));
  ASSERT_EQ(OpenExisting(first, OpenMode::Read), 0);
  // The open file passes to the second handle and the first counts as closed, so just one of them
  // answers for it.
  DosFile second = std::move(first);
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(FileSizeChecked(second), 5);
}

}  // namespace
}  // namespace vorbex::platform
