// The fault seam: the armed operation, and only that one, misbehaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_faults.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::platform {
namespace {

using test::TempDir;

// Arms a fault on the n-th file operation and checks that just this one fails, by return values,
// the operation count and the bytes left on disk. Arming starts the count afresh and a fired fault
// is spent, so a test arms again for each failure it wants. The fixture opens a new file for each
// test.
class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path("f.bin");
    file_ = OpenShared(path_.c_str(), "w+b");
    ASSERT_NE(file_, nullptr);
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  void TearDown() override {
    // The armed fault lives outside the fixture and would otherwise carry over into the next test.
    SetFileFaultForTesting(0, FileFault::kNone);
    std::fclose(file_);
  }
  TempDir dir_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

TEST_F(FileFaultsTest, CountsAndFailsOnlyTheArmedOperation) {
  SetFileFaultForTesting(2, FileFault::kError);
  EXPECT_TRUE(WriteAt(file_, 0, "aaaa", 4));
  EXPECT_FALSE(WriteAt(file_, 4, "bbbb", 4));
  EXPECT_TRUE(FileFaultFiredForTesting());
  EXPECT_TRUE(WriteAt(file_, 8, "cccc", 4));
  EXPECT_EQ(FileOperationCountForTesting(), 3u);
  // The failed write leaves offsets 4 to 7 untouched, so they read as zeros. The length 12 is
  // needed because the literal alone would end at its first zero.
  EXPECT_EQ(test::ReadBytes(path_), std::string("aaaa\0\0\0\0cccc", 12));
}

TEST_F(FileFaultsTest, ShortWriteStoresHalfAndFails) {
  SetFileFaultForTesting(1, FileFault::kShortWrite);
  EXPECT_FALSE(WriteAt(file_, 0, "abcdefgh", 8));
  EXPECT_EQ(test::ReadBytes(path_), "abcd");
}

TEST_F(FileFaultsTest, FailedOpenAndResizeChangeNothing) {
  ASSERT_TRUE(WriteAt(file_, 0, "abcdefgh", 8));
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_EQ(ResizeFile(file_, 2), -1);
  EXPECT_EQ(test::ReadBytes(path_), "abcdefgh");
  SetFileFaultForTesting(1, FileFault::kError);
  // A real w+b open would empty the file, so the surviving bytes show that the fault strikes
  // before it.
  EXPECT_EQ(OpenShared(path_.c_str(), "w+b"), nullptr);
  EXPECT_EQ(test::ReadBytes(path_), "abcdefgh");
}

TEST_F(FileFaultsTest, ScratchRemoveAndStreamOperationsCountAndFail) {
  const std::string scratch = dir_.path("f.bin.compact");
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_EQ(CreateScratchFile(scratch.c_str()), nullptr);
  EXPECT_FALSE(FileExists(scratch.c_str()));
  std::FILE* made = CreateScratchFile(scratch.c_str());
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_FALSE(RemoveFile(scratch.c_str()));
  EXPECT_TRUE(FileExists(scratch.c_str()));
  EXPECT_TRUE(RemoveFile(scratch.c_str()));

  const std::string text = dir_.path("text.log");
  std::FILE* stream = OpenShared(text.c_str(), "a");
  ASSERT_NE(stream, nullptr);
  SetFileFaultForTesting(1, FileFault::kShortWrite);
  EXPECT_FALSE(WriteStream(stream, "abcdefgh", 8));
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_FALSE(FlushStream(stream));
  // Half of the eight bytes, abcd, waits in the stream's buffer; the failed flush keeps it there
  // and the next flush delivers it.
  EXPECT_EQ(test::ReadBytes(text), "");
  EXPECT_TRUE(FlushStream(stream));
  EXPECT_EQ(test::ReadBytes(text), "abcd");
  EXPECT_EQ(FileOperationCountForTesting(), 2u);
  std::fclose(stream);
}

#if !defined(_WIN32)
TEST_F(FileFaultsTest, CrashAfterEndsTheProcessOnceTheWriteIsDone) {
  // The block runs in a child process. It reaches _Exit(0) only if the fault did not end it, and
  // code 0 then fails the test.
  EXPECT_EXIT(
      {
        SetFileFaultForTesting(1, FileFault::kCrashAfter);
        WriteAt(file_, 0, "done", 4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(kFileFaultExitCode), "");
  EXPECT_EQ(test::ReadBytes(path_), "done");
}
#endif

}  // namespace
}  // namespace lorvan::platform
