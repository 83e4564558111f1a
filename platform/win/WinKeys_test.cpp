// Keys from a pipe on standard input: every byte a key of that code,
// taken without blocking, and the wait's handle signalled when they come.
#include "platform/win/WinKeys.h"

#include <gtest/gtest.h>

namespace vorbex::platform::win {
namespace {

class PipedKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::CreatePipe(&read_, &write_, nullptr, 0));
    saved_ = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, read_);
  }
  void TearDown() override {
    ::SetStdHandle(STD_INPUT_HANDLE, saved_);
    if (write_ != nullptr) ::CloseHandle(write_);
    // The read end stays with the reader, which may still be in ReadFile.
  }
  void Type(std::string_view bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }

  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  HANDLE saved_ = nullptr;
};

TEST_F(PipedKeysTest, EveryByteIsAKeyAndTheWaitHandleTellsWhenTheyCame) {
  WinKeys keys;
  ASSERT_NE(keys.WaitHandle(), nullptr);
  EXPECT_FALSE(keys.KeyWaiting());
  Type(
      "\x1b\x18"
      "a");
  // The reader thread signals once the bytes are in.
  ASSERT_EQ(::WaitForSingleObject(keys.WaitHandle(), 10'000), WAIT_OBJECT_0);
  EXPECT_TRUE(keys.KeyWaiting());
  EXPECT_EQ(keys.TakeKey(), 27);
  EXPECT_EQ(keys.TakeKey(), 24);
  EXPECT_EQ(keys.TakeKey(), 'a');
  EXPECT_EQ(keys.TakeKey(), 0);
  EXPECT_FALSE(keys.KeyWaiting());
}

TEST_F(PipedKeysTest, AClosedPipeGivesNoKeysAndNothingBlocks) {
  WinKeys keys;
  ::CloseHandle(write_);
  write_ = nullptr;
  EXPECT_FALSE(keys.KeyWaiting());
  EXPECT_EQ(keys.TakeKey(), 0);
}

}  // namespace
}  // namespace vorbex::platform::win
