// The fault seam: the armed operation, and only that one, misbehaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_faults.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::platform {
namespace {

using test::TempDir;

class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path("f.bin");
    file_ = CurrentFileSystem()->OpenShared(path_, SharedOpen::kTruncate);
    ASSERT_NE(file_, nullptr);
  }
  // The armed fault belongs to the process, not to the fixture, so it is cleared here before it
  // can reach a later test.
  void TearDown() override {
    SetFileFaultForTesting(0, FileFault::kNone);
    file_.reset();
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<File> file_;
};

TEST_F(FileFaultsTest, CountsAndFailsOnlyTheArmedOperation) {
  // Arming restarts the count, so the open in SetUp is not among the three operations counted
  // below.
  SetFileFaultForTesting(2, FileFault::kError);
  EXPECT_TRUE(file_->WriteAt(0, "aaaa", 4));
  EXPECT_FALSE(file_->WriteAt(4, "bbbb", 4));
  EXPECT_TRUE(FileFaultFiredForTesting());
  EXPECT_TRUE(file_->WriteAt(8, "cccc", 4));
  EXPECT_EQ(FileOperationCountForTesting(), 3u);
  // The failed write stored nothing; bytes 4 to 7 are the zero gap left when the third write
  // extended the file to 12. The explicit length keeps the zeros from ending the string.
  EXPECT_EQ(test::ReadBytes(path_), std::string("aaaa\0\0\0\0cccc", 12));
}

TEST_F(FileFaultsTest, ShortWriteStoresHalfAndFails) {
  SetFileFaultForTesting(1, FileFault::kShortWrite);
  EXPECT_FALSE(file_->WriteAt(0, "abcdefgh", 8));
  EXPECT_EQ(test::ReadBytes(path_), "abcd");
}

TEST_F(FileFaultsTest, FailedOpenAndResizeChangeNothing) {
  ASSERT_TRUE(file_->WriteAt(0, "abcdefgh", 8));
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_FALSE(file_->Truncate(2));
  EXPECT_EQ(test::ReadBytes(path_), "abcdefgh");
  SetFileFaultForTesting(1, FileFault::kError);
  // This open would empty the file if it went through, so a failure has to come before any
  // truncation.
  EXPECT_EQ(CurrentFileSystem()->OpenShared(path_, SharedOpen::kTruncate), nullptr);
  EXPECT_EQ(test::ReadBytes(path_), "abcdefgh");
}

TEST_F(FileFaultsTest, ScratchRemoveAndStreamOperationsCountAndFail) {
  const std::string scratch = dir_.path("f.bin.compact");
  SetFileFaultForTesting(1, FileFault::kError);
  FileSystem* const fs = CurrentFileSystem();
  EXPECT_EQ(fs->CreateScratch(scratch), nullptr);
  EXPECT_FALSE(fs->Exists(scratch));
  // The fault is spent after one operation, so the same call now succeeds without disarming.
  std::unique_ptr<File> made = fs->CreateScratch(scratch);
  ASSERT_NE(made, nullptr);
  made.reset();
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_FALSE(fs->Remove(scratch));
  EXPECT_TRUE(fs->Exists(scratch));
  EXPECT_TRUE(fs->Remove(scratch));

  const std::string text = dir_.path("text.log");
  std::FILE* stream = OpenShared(text.c_str(), "a");
  ASSERT_NE(stream, nullptr);
  SetFileFaultForTesting(1, FileFault::kShortWrite);
  // Half of the eight bytes reach the stream's buffer. The failed flush leaves them there and the
  // file empty; the next flush delivers "abcd".
  EXPECT_FALSE(WriteStream(stream, "abcdefgh", 8));
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_FALSE(FlushStream(stream));
  EXPECT_EQ(test::ReadBytes(text), "");
  EXPECT_TRUE(FlushStream(stream));
  EXPECT_EQ(test::ReadBytes(text), "abcd");
  // Only the two flushes count, since the write came before the last arming.
  EXPECT_EQ(FileOperationCountForTesting(), 2u);
  std::fclose(stream);
}

#if !defined(_WIN32)
TEST_F(FileFaultsTest, CrashAfterEndsTheProcessOnceTheWriteIsDone) {
  // The statement runs in a child process, so the test lives on to read the file. Exit code 0
  // would mean that the write returned instead of ending the process.
  EXPECT_EXIT(
      {
        SetFileFaultForTesting(1, FileFault::kCrashAfter);
        file_->WriteAt(0, "done", 4);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(kFileFaultExitCode), "");
  EXPECT_EQ(test::ReadBytes(path_), "done");
}
#endif

}  // namespace
}  // namespace lorvan::platform
