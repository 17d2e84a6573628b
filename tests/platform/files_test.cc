// Shared streams, the writer open, cuts, positioned reads and writes, scratch
// files and copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A constant rather than #if around the checks, so that the mode-bit code is compiled on every
// platform and only skipped at run time.
constexpr bool kPosix =
#if defined(_WIN32)
    false;
#else
    true;
#endif

// Keeps just the nine read, write and execute bits, so set-uid, set-gid and sticky bits do not
// affect the comparisons. Links are followed: the answer is about the target.
fs::perms OwnerGroupOther(const std::string& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST(OpenSharedTest, ModesBehaveLikeFopen) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  EXPECT_EQ(OpenShared(path.c_str(), "r+b"), nullptr);  // r+ does not create

  std::FILE* file = OpenShared(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  std::fputs("hello", file);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), "hello");

  // r+ starts at the first byte and does not truncate, so one character written turns "hello" into
  // "Jello".
  file = OpenShared(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fputs("J", file);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), "Jello");

  file = OpenShared(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputs("!", file);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), "Jello!");

  file = OpenShared(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), "");
  // An unknown mode letter is refused, even though the file exists.
  EXPECT_EQ(OpenShared(path.c_str(), "q"), nullptr);
}

TEST(OpenSharedTest, StreamsShareOneFile) {
  TempDir dir;
  const std::string path = dir.path("shared.dat");
  std::FILE* writer = OpenShared(path.c_str(), "w+b");
  ASSERT_NE(writer, nullptr);
  std::FILE* reader = OpenShared(path.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  std::fputs("record", writer);
  // Without the flush the bytes could still sit in the writer's buffer, where the reader's stream
  // cannot see them.
  std::fflush(writer);
  char text[16] = {};
  // Sixteen bytes are asked for and six arrive. The zeros the buffer started with then terminate
  // the text for the string comparison.
  EXPECT_EQ(std::fread(text, 1, sizeof text, reader), 6u);
  EXPECT_STREQ(text, "record");
  std::fclose(reader);
  std::fclose(writer);
}

TEST(OpenSharedTest, CreatedFilesAreOwnerReadWriteOnly) {
  if (!kPosix) GTEST_SKIP() << "Windows files carry no mode bits";
  TempDir dir;
  for (const char* mode : {"w+b", "ab", "w", "a+"}) {
    SCOPED_TRACE(mode);
    // to_string turns the second character into its number, so "w+b" gives new-w43, "ab" new-a98,
    // "w" new-w0 and "a+" new-a43. The names must differ, because mode bits are set when a file is
    // created and reopening an earlier one would test nothing.
    const std::string path = dir.path(std::string("new-") + (mode[0] == 'w' ? "w" : "a") + std::to_string(mode[1]));
    std::FILE* file = OpenShared(path.c_str(), mode);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(OwnerGroupOther(path), fs::perms::owner_read | fs::perms::owner_write);
  }
}

FileSystem* Fs() { return CurrentFileSystem(); }

// `outcome` may be null when the caller does not need the reason for a refusal.
std::unique_ptr<File> OpenWriter(const std::string& path, bool create, WriterOpen* outcome) {
  return Fs()->OpenForWriting(path, create, outcome);
}

bool Write(File& file, uint64_t offset, const std::string& bytes) {
  return file.WriteAt(offset, bytes.data(), bytes.size());
}

TEST(OpenForWritingTest, CreatesWhenAskedAndNeverTruncates) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  // Starts as kOpened so that the refusal must overwrite it. The next check shows that a refused
  // open without `create` leaves no file behind.
  WriterOpen outcome = WriterOpen::kOpened;
  EXPECT_EQ(OpenWriter(path, /*create=*/false, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);
  EXPECT_FALSE(fs::exists(path));
  // Missing parent directories are not made, even when creation is asked for.
  EXPECT_EQ(OpenWriter(dir.path("no/such/dir/x"), true, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);
  EXPECT_EQ(OpenWriter("", true, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);

  {
    std::unique_ptr<File> created = OpenWriter(path, true, &outcome);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(outcome, WriterOpen::kOpened);
    EXPECT_TRUE(Write(*created, 0, "hello"));
  }
  EXPECT_EQ(test::ReadBytes(path), "hello");
  if (kPosix) {
    EXPECT_EQ(OwnerGroupOther(path), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Neither value may truncate: the single byte written in each round leaves "ello" in place. Each
  // File closes at the end of its round, which frees the lock for the next.
  for (bool create : {true, false}) {
    std::unique_ptr<File> again = OpenWriter(path, create, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(Write(*again, 0, "J"));  // read and write, from the start
  }
  EXPECT_EQ(test::ReadBytes(path), "Jello");
}

TEST(OpenForWritingTest, ASecondWriterIsRefusedUntilTheFirstCloses) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  test::WriteBytes(path, "first writer's bytes");
  WriterOpen outcome = WriterOpen::kCannotOpen;
  std::unique_ptr<File> first = OpenWriter(path, true, &outcome);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(outcome, WriterOpen::kOpened);
  for (bool create : {true, false}) {
    SCOPED_TRACE(create);
    // Reset in each round, so that the second refusal cannot pass on the value left by the first.
    outcome = WriterOpen::kOpened;
    EXPECT_EQ(OpenWriter(path, create, &outcome), nullptr);
    EXPECT_EQ(outcome, WriterOpen::kHeldElsewhere);
  }
  // A refused open must not have touched the contents, whether or not it asked to create.
  EXPECT_EQ(test::ReadBytes(path), "first writer's bytes");

  // The first writer still writes; closing it gives the file to the next.
  EXPECT_TRUE(Write(*first, 0, "FIRST"));
  first.reset();
  EXPECT_EQ(test::ReadBytes(path), "FIRST writer's bytes");
  std::unique_ptr<File> next = OpenWriter(path, false, &outcome);
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(outcome, WriterOpen::kOpened);
}

TEST(OpenForWritingTest, ReadersReadEveryByteWhileAWriterHoldsTheFile) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  std::unique_ptr<File> writer = OpenWriter(path, true, nullptr);
  ASSERT_NE(writer, nullptr);
  // 70000 bytes, filled with a repeating alphabet, so that a piece lost or misplaced in a long
  // read shows up in the comparison.
  std::string bytes(70000, '.');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Write(*writer, 0, bytes));

  // Both ways of opening without the writer's lock are tried, read-only and shared, while the
  // writer stays open.
  for (int opener = 0; opener < 2; ++opener) {
    SCOPED_TRACE(opener);
    std::unique_ptr<File> reader = opener == 0 ? Fs()->OpenReadOnly(path)
                                               : Fs()->OpenShared(path, SharedOpen::kExisting);
    ASSERT_NE(reader, nullptr);
    // Asking for one byte more than was written shows that the read stops at the true end.
    EXPECT_EQ(ReadBytesAt(*reader, 0, bytes.size() + 1), bytes);
    // The last byte, read alone.
    EXPECT_EQ(ReadBytesAt(*reader, bytes.size() - 1, 1), bytes.substr(bytes.size() - 1));
  }
  {
    // A plain stream of the C library, too.
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // The buffer is one byte too long on purpose: fread must return the written size, not fill it.
    // It is then cut back to that size for the comparison.
    std::string got(bytes.size() + 1, '\0');
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), stream), bytes.size());
    got.resize(bytes.size());
    EXPECT_EQ(got, bytes);
    std::fclose(stream);
  }
  // A writer that reads its own file back.
  EXPECT_EQ(ReadBytesAt(*writer, 0, 1), "a");
}

TEST(MakeWritableTest, ClearsReadOnly) {
  TempDir dir;
  const std::string path = dir.path("ro.dat");
  test::WriteBytes(path, "x");
  // Replaces all the permissions with owner read, so the write bit checked below can only come
  // from MakeWritable.
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
  ASSERT_TRUE(Fs()->MakeWritable(path));
  // The bit is checked as well as the open, because a privileged user can open a read-only file
  // for writing anyway.
  EXPECT_NE(OwnerGroupOther(path) & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(Fs()->OpenShared(path, SharedOpen::kExisting), nullptr);
  EXPECT_FALSE(Fs()->MakeWritable(dir.path("absent")));
}

TEST(TruncateTest, ShrinksAndGrows) {
  TempDir dir;
  const std::string path = dir.path("sized.dat");
  std::unique_ptr<File> file = Fs()->OpenShared(path, SharedOpen::kTruncate);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(Write(*file, 0, std::string(100, 'a')));
  ASSERT_TRUE(file->Truncate(10));
  EXPECT_EQ(fs::file_size(path), 10u);
  // Growing fills with zeros; the ninety bytes cut before must not reappear.
  ASSERT_TRUE(file->Truncate(20));
  file.reset();
  EXPECT_EQ(test::ReadBytes(path), std::string(10, 'a') + std::string(10, '\0'));
}

TEST(WriteAtTest, WritesAtOffsetsAndReadsSeeThem) {
  TempDir dir;
  const std::string path = dir.path("positioned.dat");
  test::WriteBytes(path, "0123456789");
  std::unique_ptr<File> file = Fs()->OpenShared(path, SharedOpen::kExisting);
  ASSERT_NE(file, nullptr);
  // After this write the file reads "012abc6789". Writing at 12 leaves bytes 10 and 11 as zeros,
  // and the big block at 14 starts right behind "XY".
  EXPECT_TRUE(Write(*file, 3, "abc"));     // inside
  EXPECT_TRUE(Write(*file, 12, "XY"));     // past the end: a gap of zeros
  // Writing no bytes counts as success and changes nothing.
  EXPECT_TRUE(file->WriteAt(0, "", 0));
  const std::string big(100000, 'b');      // more than one piece anywhere
  EXPECT_TRUE(Write(*file, 14, big));

  EXPECT_EQ(ReadBytesAt(*file, 2, 5), "2abc6");
  // Written after a read on the same File: the offset passed in decides the place, not where the
  // read stopped.
  EXPECT_TRUE(Write(*file, 0, "Z"));
  file.reset();
  EXPECT_EQ(test::ReadBytes(path), std::string("Z12abc6789") + std::string(2, '\0') + "XY" + big);

  file = Fs()->OpenReadOnly(path);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(Write(*file, 0, "x"));  // not open for writing
  file.reset();
  EXPECT_EQ(test::ReadBytes(path).substr(0, 1), "Z");
}

TEST(ScratchFileTest, StartsEmptyOwnerOnlyAndIsRemoved) {
  TempDir dir;
  const std::string path = dir.path("log.dat.compact");
  // A leftover file at the same name must give neither its contents nor, on POSIX, its wide-open
  // mode to the new scratch file.
  test::WriteBytes(path, "an older scratch file");
  if (kPosix) fs::permissions(path, fs::perms::all);
  std::unique_ptr<File> file = Fs()->CreateScratch(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 0);
  if (kPosix) {
    EXPECT_EQ(OwnerGroupOther(path), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Seven bytes at offset 4 make the size 11, with the gap counted in.
  ASSERT_TRUE(Write(*file, 4, "scratch"));
  EXPECT_EQ(file->Size(), 11);
  char text[16] = {};
  EXPECT_EQ(file->ReadAt(4, text, sizeof text), 7);
  EXPECT_STREQ(text, "scratch");
  // Reading at the end gives 0 bytes, which is not an error.
  EXPECT_EQ(file->ReadAt(11, text, sizeof text), 0) << "at the end";
  file.reset();
  EXPECT_TRUE(Fs()->Exists(path));
  EXPECT_TRUE(Fs()->Remove(path));
  EXPECT_FALSE(Fs()->Exists(path));
  // Removing a name that is already gone reports failure.
  EXPECT_FALSE(Fs()->Remove(path));
  EXPECT_EQ(Fs()->CreateScratch(dir.path("no/such/dir/x")), nullptr);
}

#if !defined(_WIN32)
// Opening through the link would put the scratch bytes into the victim. The link itself has to be
// replaced by a new file, which is why the path is no longer a symlink afterwards.
TEST(ScratchFileTest, NeverFollowsALinkPlantedAtItsName) {
  TempDir dir;
  const std::string victim = dir.path("victim.dat");
  const std::string path = dir.path("log.dat.compact");
  test::WriteBytes(victim, "keep me");
  fs::create_symlink(victim, path);
  std::unique_ptr<File> file = Fs()->CreateScratch(path);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(Write(*file, 0, "scratch"));
  file.reset();
  EXPECT_EQ(test::ReadBytes(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(path));
}
#endif

TEST(StreamWritesTest, WriteAndFlushThroughTheStream) {
  TempDir dir;
  const std::string path = dir.path("text.log");
  std::FILE* file = OpenShared(path.c_str(), "a");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(WriteStream(file, "one ", 4));
  EXPECT_TRUE(WriteStream(file, "two", 3));
  EXPECT_TRUE(FlushStream(file));
  // Read while the stream is still open, so the bytes can only have arrived through the flush and
  // not through fclose.
  EXPECT_EQ(test::ReadBytes(path), "one two");
  std::fclose(file);
}

TEST(CopyFileReplaceTest, ReplacesTheTarget) {
  TempDir dir;
  const std::string from = dir.path("from.dat");
  const std::string to = dir.path("to.dat");
  std::string content(200000, '\0');
  // The conversion to char wraps, so the content runs through all byte values, zeros and line ends
  // included, and a copy that treated it as text would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  test::WriteBytes(from, content);
  test::WriteBytes(to, std::string(300000, 'z'));  // longer: must not leave a tail
  ASSERT_TRUE(Fs()->CopyReplace(from, to));
  EXPECT_EQ(test::ReadBytes(to), content);
  EXPECT_EQ(test::ReadBytes(from), content);

  const std::string fresh = dir.path("fresh.dat");
  // The copy must also work where no target exists yet, and the file it creates is readable and
  // writable by its owner only.
  ASSERT_TRUE(Fs()->CopyReplace(from, fresh));
  EXPECT_EQ(test::ReadBytes(fresh), content);
  if (kPosix) {
    EXPECT_EQ(OwnerGroupOther(fresh), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(CopyFileReplaceTest, FailsWithoutHarm) {
  TempDir dir;
  const std::string path = dir.path("only.dat");
  test::WriteBytes(path, "keep me");
  // The target must survive a missing source, so it may not be emptied before the source is known
  // to open.
  EXPECT_FALSE(Fs()->CopyReplace(dir.path("absent"), path));
  // Truncating the target first would destroy the source here, since both are one file.
  EXPECT_FALSE(Fs()->CopyReplace(path, path));  // onto itself
  EXPECT_FALSE(Fs()->CopyReplace(path, dir.path("no/such/dir/x")));
  EXPECT_EQ(test::ReadBytes(path), "keep me");
}

}  // namespace
}  // namespace lorvan::platform
