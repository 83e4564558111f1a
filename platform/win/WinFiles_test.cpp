// The file services on Win32 handles: bytes kept exactly (no text mode),
// the DOS result codes, the folder flush through a handle of the folder,
// and the log append.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/Files.h"
#include "platform/sim/PlatformResets.h"
#include "testing/TestDirectory.h"
#include "testing/ThrowingEnvironment.h"

namespace vorbex::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The environment is installed before each test body and taken out again in TearDown, while
// environment_ still exists, because the fixture's members are destroyed only after TearDown
// returns.
class WinFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallEnvironment(&environment_); }
  void TearDown() override {
    InstallEnvironment(nullptr);
    sim::ResetProcessState();
  }
  testing::ThrowingEnvironment environment_;
  testing::TestDirectory directory_;
};

TEST_F(WinFilesTest, BytesComeBackExactlyAsWritten) {
  // Line ends, Ctrl-Z and NUL are where a text mode would change a file.
  const Bytes bytes = {0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0x0D, 0x41, 0x0A};
  DosFile out;
  out.Bind("DATA.BIN");
  ASSERT_EQ(CreateNew(out), kResultOk);
  WriteChecked(out, bytes.data(), bytes.size());
  ASSERT_EQ(Close(out), kResultOk);
  EXPECT_EQ(testing::ReadBytes("DATA.BIN"), bytes);

  DosFile in;
  in.Bind("DATA.BIN");
  ASSERT_EQ(OpenExisting(in, OpenMode::Read), kResultOk);
  EXPECT_TRUE(IsRegularFile(in));
  EXPECT_EQ(FileSizeChecked(in), static_cast<std::int32_t>(bytes.size()));
  // The buffer is larger than the file, so ReadChecked goes on until a read brings nothing and
  // returns 9, and the resize trims the buffer to that.
  Bytes back(64);
  back.resize(ReadChecked(in, back.data(), back.size()));
  EXPECT_EQ(back, bytes);
}

TEST_F(WinFilesTest, FailuresGiveTheDosResultCodes) {
  std::filesystem::create_directory("FOLDER");
  testing::WriteFile("THERE.TXT", "x");
  struct Case {
    const char* name;
    // A plain function pointer takes both CreateNew itself and the lambda below, which converts
    // because it captures nothing.
    std::uint16_t (*operation)(DosFile&);
    std::uint16_t code;
  };
  const auto open = [](DosFile& file) { return OpenExisting(file, OpenMode::Read); };
  // FOLDER exists but is opened without FILE_FLAG_BACKUP_SEMANTICS, so Windows denies access: 5.
  // THERE.TXT meets CREATE_NEW, which refuses an existing name: 80.
  const Case cases[] = {
      {"MISSING.TXT", open, 2},     {"NOFOLDER\\MISSING.TXT", open, 3},  {"FOLDER", open, 5},
      {"THERE.TXT", CreateNew, 80}, {"NOFOLDER\\NEW.TXT", CreateNew, 3},
  };
  for (const Case& c : cases) {
    DosFile file;
    file.Bind(c.name);
    EXPECT_EQ(c.operation(file), c.code) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
  }
  DosFile closed;
  EXPECT_EQ(Close(closed), 6);
  EXPECT_EQ(Delete("MISSING.TXT"), 2);
  EXPECT_EQ(Delete("THERE.TXT"), kResultOk);
  EXPECT_FALSE(NameExists("THERE.TXT"));
  EXPECT_TRUE(NameExists("FOLDER"));
}

TEST_F(WinFilesTest, TheFlushReachesTheFileAndThenItsFolder) {
  std::filesystem::create_directory("IN");
  std::vector<int> flushed;
  environment_.Disk().ObserveFlushes([&](int handle) { flushed.push_back(handle); });
  // The names take FolderOf through a bare name, which gives ".", and through both separators,
  // which give "IN".
  for (const char* name : {"NEW.BIN", "IN\\NEW.BIN", "IN/OTHER.BIN"}) {
    flushed.clear();
    DosFile file;
    file.Bind(name);
    ASSERT_EQ(CreateNew(file), kResultOk) << name;
    const std::uint8_t byte = 1;
    WriteChecked(file, &byte, 1);
    EXPECT_NO_THROW(FlushToDiskChecked(file)) << name;
    // One flush is for the file and one for its folder. The folder is opened while the file is
    // still open, so the two handle values must differ.
    ASSERT_EQ(flushed.size(), 2u) << name;
    EXPECT_NE(flushed[0], flushed[1]) << name;
    // Comes after the count, since it flushes both once more.
    EXPECT_TRUE(FlushToDisk(file)) << name;
  }
}

TEST_F(WinFilesTest, AWriteBeyondTheDiskIsTheWriteFault) {
  DosFile file;
  file.Bind("FULL.BIN");
  ASSERT_EQ(CreateNew(file), kResultOk);
  // Of the three bytes two reach the file and the third fails, which raises the fault; the run's
  // end arrives here as a ProcessEnded exception.
  environment_.Disk().LimitWrites(2);
  const Bytes bytes = {1, 2, 3};
  try {
    WriteChecked(file, bytes.data(), bytes.size());
    ADD_FAILURE() << "no fault";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 101);
  }
  EXPECT_EQ(testing::ReadBytes("FULL.BIN"), Bytes({1, 2}));
}

TEST_F(WinFilesTest, AnEntryReplacesTheEndMarkAndOthersFollowIt) {
  // The length 12 is nine letters and space, CR, LF and the mark. The append finds the mark at
  // offset 11, cuts the file there and writes from 11 on.
  testing::WriteFile("VORBEX.LOG", std::string("old entry\r\n\x1A", 12));
  EXPECT_TRUE(AppendText("VORBEX.LOG", "second\r\n"));
  AppendTextChecked("VORBEX.LOG", "third\r\n");
  EXPECT_EQ(testing::ReadFile("VORBEX.LOG"), "old entry\r\nsecond\r\nthird\r\n");
  // No such log exists yet, so the append creates it and starts at offset 0.
  AppendTextChecked("NEW.LOG", "first\r\n");
  EXPECT_EQ(testing::ReadFile("NEW.LOG"), "first\r\n");
}

}  // namespace
}  // namespace vorbex::platform
