// The real file system through its File interface, and the process-wide
// fault seam in front of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_faults.h"
#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace lorvan::platform {
namespace {

using test::TempDir;

bool Write(File& file, uint64_t offset, const std::string& bytes) {
  return file.WriteAt(offset, bytes.data(), bytes.size());
}

TEST(RealFileSystemTest, PositionedReadsWritesSizesAndCuts) {
  TempDir dir;
  const std::string path = dir.path("f.bin");
  FileSystem* fs = RealFileSystem();
  EXPECT_EQ(fs->OpenShared(path, SharedOpen::kExisting), nullptr);
  auto file = fs->OpenShared(path, SharedOpen::kCreate);
  ASSERT_NE(file, nullptr);
  // The tail goes in first, at offset 4, so the write of the head must fill the gap without
  // disturbing what follows.
  EXPECT_TRUE(Write(*file, 4, "tail"));
  EXPECT_TRUE(Write(*file, 0, "head"));
  EXPECT_EQ(file->Size(), 8);
  // A read that runs past the end returns what there is: six of the 100 bytes asked for, from
  // offset 2 of 8.
  EXPECT_EQ(ReadBytesAt(*file, 2, 100), "adtail");
  EXPECT_EQ(ReadBytesAt(*file, 8, 4), "");
  EXPECT_TRUE(file->Sync());
  EXPECT_TRUE(fs->SyncDirectory(path));
  // Cutting to 6 leaves "headta". Growing to 7 then adds a zero byte and does not bring back the
  // 'i' that was cut.
  EXPECT_TRUE(file->Truncate(6));
  EXPECT_TRUE(file->Truncate(7));
  EXPECT_EQ(test::ReadBytes(path), std::string("headta\0", 7));

  auto reader = fs->OpenReadOnly(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(Write(*reader, 0, "x")) << "a read-only open never changes a byte";
  EXPECT_FALSE(reader->Truncate(0));
  EXPECT_EQ(ReadBytesAt(*reader, 0, 4), "head");
  ASSERT_NE(fs->OpenShared(path, SharedOpen::kCreate), nullptr);
  EXPECT_EQ(file->Size(), 7) << "kCreate keeps an existing file";
  ASSERT_NE(fs->OpenShared(path, SharedOpen::kTruncate), nullptr);
  // The reader was opened before this truncation and still sees it, since both opens refer to one
  // file.
  EXPECT_EQ(reader->Size(), 0);
}

TEST(RealFileSystemTest, AWriterOpenHoldsTheLockUntilItsFileIsGone) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  FileSystem* fs = RealFileSystem();
  // Starting from a failure value means that kOpened below must have been stored by the call.
  WriterOpen outcome = WriterOpen::kCannotOpen;
  auto first = fs->OpenForWriting(path, true, &outcome);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(outcome, WriterOpen::kOpened);
  EXPECT_EQ(fs->OpenForWriting(path, true, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kHeldElsewhere);
  auto reader = fs->OpenReadOnly(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(Write(*first, 0, "mine"));
  EXPECT_EQ(ReadBytesAt(*reader, 0, 4), "mine");
  // Destroying the writer's File is what releases the lock. The reader still open at this point
  // does not stand in the way of the next writer.
  first.reset();
  EXPECT_NE(fs->OpenForWriting(path, false, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kOpened);
}

TEST(FaultSeamTest, CountsTheOperationsOfTheCurrentFileSystemsFiles) {
  TempDir dir;
  const std::string path = dir.path("f.bin");
  auto file = CurrentFileSystem()->OpenShared(path, SharedOpen::kCreate);
  ASSERT_NE(file, nullptr);
  // The open came before the arming and is not counted. The write is operation 1, the read 2 and
  // the truncate 3, which fails and leaves the four bytes in place.
  SetFileFaultForTesting(3, FileFault::kError);
  EXPECT_TRUE(Write(*file, 0, "aaaa"));
  EXPECT_EQ(file->Size(), 4) << "a size is not counted";
  EXPECT_EQ(ReadBytesAt(*file, 0, 4), "aaaa");
  EXPECT_FALSE(file->Truncate(0));
  EXPECT_TRUE(FileFaultFiredForTesting());
  SetFileFaultForTesting(1, FileFault::kShortWrite);
  // Half of eight bytes is four, which just covers the old "aaaa".
  EXPECT_FALSE(Write(*file, 0, "bbbbbbbb"));
  EXPECT_EQ(test::ReadBytes(path), "bbbb");
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_EQ(CurrentFileSystem()->OpenReadOnly(path), nullptr);
  SetFileFaultForTesting(1, FileFault::kError);
  EXPECT_FALSE(CurrentFileSystem()->SyncDirectory(path));
  // Disarming also sets the count back to zero, although a directory sync was counted just before.
  SetFileFaultForTesting(0, FileFault::kNone);
  EXPECT_EQ(FileOperationCountForTesting(), 0u);
}

TEST(FaultSeamTest, ATestsFileSystemTakesThePlaceOfTheRealOne) {
  MemoryFileSystem memory;
  SetFileSystemForTesting(&memory);
  EXPECT_EQ(CurrentFileSystem(), &memory);
  ASSERT_NE(CurrentFileSystem()->OpenShared("x", SharedOpen::kCreate), nullptr);
  // Null brings the default file system back. It has to happen before `memory` goes out of scope,
  // or the current pointer would outlive its object.
  SetFileSystemForTesting(nullptr);
  EXPECT_NE(CurrentFileSystem(), &memory);
  EXPECT_TRUE(memory.Exists("x"));
  // Had the open reached the disk, the relative name would have left a file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("x"));
}

}  // namespace
}  // namespace lorvan::platform
