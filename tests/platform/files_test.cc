// Shared streams, resizing, positioned reads, scratch files and copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the platform layer's file calls on real files: open modes, the single writer, resizing,
// positioned reads and writes, scratch files and replacing copies. Each test works in its own
// TempDir, so none depends on another. The usual path is to write through a stream, close or flush
// it, and then compare the bytes that test::ReadBytes finds under the same path; without the close
// or flush, buffered bytes could be missing. Checks of mode bits depend on kPosix, and the
// symbolic link test is built only outside Windows.
constexpr bool kPosix =
#if defined(_WIN32)
    false;
#else
    true;
#endif

// The mask also keeps the set-user-ID, set-group-ID and sticky bits, so a comparison with owner
// read and write fails if one of those is set.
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

  // r+ keeps the content and starts at offset 0, so the J replaces just the h of hello.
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

  // Opening with w is enough to empty the file; nothing is written before the close.
  file = OpenShared(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), "");
  // The file exists here, so the null result comes from the unknown mode and not from a missing
  // path.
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
  // Without the flush the six bytes could stay in the writer's own buffer, where the second stream
  // cannot see them.
  std::fflush(writer);
  char text[16] = {};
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
    // Each mode needs a name of its own, since opening an existing file would keep that file's
    // bits. to_string prints the character's code: w+b gives new-w43, ab gives new-a98, w gives
    // new-w0 (the terminating zero) and a+ gives new-a43.
    const std::string path = dir.path(std::string("new-") + (mode[0] == 'w' ? "w" : "a") + std::to_string(mode[1]));
    std::FILE* file = OpenShared(path.c_str(), mode);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(OwnerGroupOther(path), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Closes a stream at the end of a scope.
struct Closer {
  // unique_ptr does not call its deleter for a null pointer, so a Stream around a failed open
  // never passes null to fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

// The returned Stream owns the file and closes it, which also ends the writer's hold. The outcome
// may be null when the caller does not need it.
Stream OpenWriter(const std::string& path, bool create, WriterOpen* outcome) {
  return Stream(OpenForWriting(path.c_str(), create, outcome));
}

TEST(OpenForWritingTest, CreatesWhenAskedAndNeverTruncates) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  // Starts at the value the first call must not report, so the check below shows that the call
  // really stored its outcome.
  WriterOpen outcome = WriterOpen::kOpened;
  EXPECT_EQ(OpenWriter(path, /*create=*/false, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(OpenWriter(dir.path("no/such/dir/x"), true, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);
  // Called directly because OpenWriter takes a std::string, which cannot carry a null path.
  EXPECT_EQ(OpenForWriting(nullptr, true, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);

  {
    Stream created = OpenWriter(path, true, &outcome);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(outcome, WriterOpen::kOpened);
    std::fputs("hello", created.get());
  }
  EXPECT_EQ(test::ReadBytes(path), "hello");
  if (kPosix) {
    EXPECT_EQ(OwnerGroupOther(path), fs::perms::owner_read | fs::perms::owner_write);
  }
  for (bool create : {true, false}) {
    // The stream closes at the end of each pass; were it still open, the second pass would be
    // refused as a second writer. An open that truncated would leave J instead of Jello.
    Stream again = OpenWriter(path, create, nullptr);
    ASSERT_NE(again, nullptr);
    std::fputs("J", again.get());  // read and write, from the start
  }
  EXPECT_EQ(test::ReadBytes(path), "Jello");
}

TEST(OpenForWritingTest, ASecondWriterIsRefusedUntilTheFirstCloses) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  test::WriteBytes(path, "first writer's bytes");
  WriterOpen outcome = WriterOpen::kCannotOpen;
  Stream first = OpenWriter(path, true, &outcome);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(outcome, WriterOpen::kOpened);
  // Both opens come from one process, so the hold has to work between two streams of the same
  // process, not just between processes. Asking to create makes no difference when the file is
  // held.
  for (bool create : {true, false}) {
    SCOPED_TRACE(create);
    outcome = WriterOpen::kOpened;
    EXPECT_EQ(OpenWriter(path, create, &outcome), nullptr);
    EXPECT_EQ(outcome, WriterOpen::kHeldElsewhere);
  }
  EXPECT_EQ(test::ReadBytes(path), "first writer's bytes");

  // The first writer still writes; closing it gives the file to the next.
  std::fputs("FIRST", first.get());
  // Closing writes out the buffered FIRST, which covers the first five bytes, and lets go of the
  // file.
  first.reset();
  EXPECT_EQ(test::ReadBytes(path), "FIRST writer's bytes");
  Stream next = OpenWriter(path, false, &outcome);
  EXPECT_NE(next, nullptr);
  EXPECT_EQ(outcome, WriterOpen::kOpened);
}

TEST(OpenForWritingTest, ReadersReadEveryByteWhileAWriterHoldsTheFile) {
  TempDir dir;
  const std::string path = dir.path("log.dat");
  Stream writer = OpenWriter(path, true, nullptr);
  ASSERT_NE(writer, nullptr);
  std::string bytes(70000, '.');
  // The repeating alphabet makes shifted or missing bytes show up. The last one, at 69999, is h,
  // as 69999 % 26 is 7.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), writer.get()), bytes.size());
  ASSERT_EQ(std::fflush(writer.get()), 0);

  for (int opener = 0; opener < 3; ++opener) {
    SCOPED_TRACE(opener);
    // The hold stops other OpenForWriting calls only: a shared read, a plain fopen and even a
    // shared r+b open all succeed beside it.
    Stream reader(opener == 0   ? OpenShared(path.c_str(), "rb")
                  : opener == 1 ? std::fopen(path.c_str(), "rb")
                                : OpenShared(path.c_str(), "r+b"));
    ASSERT_NE(reader, nullptr);
    // One byte more than the file holds, so a read count equal to the file's size also shows that
    // the file ends there.
    std::string got(bytes.size() + 1, '\0');
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), reader.get()), bytes.size());
    got.resize(bytes.size());
    EXPECT_EQ(got, bytes);
    // The last byte, read alone.
    ASSERT_EQ(std::fseek(reader.get(), static_cast<long>(bytes.size() - 1), SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(reader.get()), bytes.back());
  }
  // A writer that reads its own file back.
  ASSERT_EQ(std::fseek(writer.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(writer.get()), 'a');
}

TEST(MakeWritableTest, ClearsReadOnly) {
  TempDir dir;
  const std::string path = dir.path("ro.dat");
  test::WriteBytes(path, "x");
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);
  ASSERT_EQ(MakeWritable(path.c_str()), 0);
  // The bit is checked as well as the open below, because on POSIX root can open a file for
  // writing whatever its mode says.
  EXPECT_NE(OwnerGroupOther(path) & fs::perms::owner_write, fs::perms::none);
  std::FILE* file = OpenShared(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_NE(MakeWritable(dir.path("absent").c_str()), 0);
}

TEST(ResizeFileTest, ShrinksAndGrowsAfterBufferedWrites) {
  TempDir dir;
  const std::string path = dir.path("sized.dat");
  std::FILE* file = OpenShared(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  const std::string data(100, 'a');
  std::fwrite(data.data(), 1, data.size(), file);  // still buffered
  // The resize has to deal with the buffered 100 bytes first. If they stayed in the buffer, the
  // close would write them after the cut and the file would be too long.
  ASSERT_EQ(ResizeFile(file, 10), 0);
  EXPECT_EQ(fs::file_size(path), 10u);
  // Growing from 10 to 20 adds ten zero bytes; the a's cut off before do not come back.
  ASSERT_EQ(ResizeFile(file, 20), 0);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), std::string(10, 'a') + std::string(10, '\0'));
  EXPECT_NE(ResizeFile(nullptr, 1), 0);
}

TEST(WriteAtTest, WritesAtOffsetsAndTheStreamWorksAfterASeek) {
  TempDir dir;
  const std::string path = dir.path("positioned.dat");
  test::WriteBytes(path, "0123456789");
  std::FILE* file = OpenShared(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::setvbuf(file, nullptr, _IONBF, 0);
  EXPECT_TRUE(WriteAt(file, 3, "abc", 3));     // inside
  EXPECT_TRUE(WriteAt(file, 12, "XY", 2));     // past the end: a gap of zeros
  EXPECT_TRUE(WriteAt(file, 0, "", 0));
  const std::string big(100000, 'b');          // more than one piece anywhere
  // Starts at 14, right behind XY at 12 and 13, so the only gap in the file is at 10 and 11.
  EXPECT_TRUE(WriteAt(file, 14, big.data(), big.size()));
  EXPECT_FALSE(WriteAt(file, -1, "x", 1));
  EXPECT_FALSE(WriteAt(nullptr, 0, "x", 1));

  // Stream reads and writes that seek first see and extend the same bytes.
  ASSERT_EQ(std::fseek(file, 2, SEEK_SET), 0);
  char text[6] = {};
  ASSERT_EQ(std::fread(text, 1, 5, file), 5u);
  // Offsets 2 to 6 of 012abc6789. The sixth element of text stays zero and ends the string.
  EXPECT_STREQ(text, "2abc6");
  ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite("Z", 1, 1, file), 1u);
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path), std::string("Z12abc6789") + std::string(2, '\0') + "XY" + big);

  file = OpenShared(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(WriteAt(file, 0, "x", 1));  // not open for writing
  std::fclose(file);
  EXPECT_EQ(test::ReadBytes(path).substr(0, 1), "Z");
}

TEST(ScratchFileTest, StartsEmptyOwnerOnlyAndIsRemoved) {
  TempDir dir;
  const std::string path = dir.path("log.dat.compact");
  test::WriteBytes(path, "an older scratch file");
  // The old file is open to everyone, so the check below shows that its mode does not pass to the
  // new scratch file.
  if (kPosix) fs::permissions(path, fs::perms::all);
  std::FILE* file = CreateScratchFile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileSize(file), 0);
  if (kPosix) {
    EXPECT_EQ(OwnerGroupOther(path), fs::perms::owner_read | fs::perms::owner_write);
  }
  ASSERT_TRUE(WriteAt(file, 4, "scratch", 7));
  // Four bytes of gap and seven written make 11.
  EXPECT_EQ(FileSize(file), 11);
  char text[16] = {};
  // Asks for 16 bytes and gets the seven that remain from offset 4; a short read at the end of the
  // file is no error.
  EXPECT_EQ(ReadAt(file, 4, text, sizeof text), 7);
  EXPECT_STREQ(text, "scratch");
  EXPECT_EQ(ReadAt(file, 11, text, sizeof text), 0) << "at the end";
  std::fclose(file);
  EXPECT_TRUE(FileExists(path.c_str()));
  EXPECT_TRUE(RemoveFile(path.c_str()));
  EXPECT_FALSE(FileExists(path.c_str()));
  // Removing a file that is already gone counts as failure.
  EXPECT_FALSE(RemoveFile(path.c_str()));
  EXPECT_EQ(CreateScratchFile(dir.path("no/such/dir/x").c_str()), nullptr);
}

#if !defined(_WIN32)
TEST(ScratchFileTest, NeverFollowsALinkPlantedAtItsName) {
  TempDir dir;
  const std::string victim = dir.path("victim.dat");
  const std::string path = dir.path("log.dat.compact");
  test::WriteBytes(victim, "keep me");
  fs::create_symlink(victim, path);
  std::FILE* file = CreateScratchFile(path.c_str());
  ASSERT_NE(file, nullptr);
  // Had the call opened through the link, this write would land in victim.dat. The link itself
  // must be gone afterwards, with a regular file in its place.
  ASSERT_TRUE(WriteAt(file, 0, "scratch", 7));
  std::fclose(file);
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
  // The stream is still open when the file is read, so the flush is what brings both pieces to
  // disk.
  EXPECT_TRUE(FlushStream(file));
  EXPECT_EQ(test::ReadBytes(path), "one two");
  std::fclose(file);
}

TEST(CopyFileReplaceTest, ReplacesTheTarget) {
  TempDir dir;
  const std::string from = dir.path("from.dat");
  const std::string to = dir.path("to.dat");
  std::string content(200000, '\0');
  // As 7 is odd, the values run through all 256 bytes before repeating, zeros and line ends
  // included, so a copy that stops at a zero or translates line ends would differ.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  test::WriteBytes(from, content);
  test::WriteBytes(to, std::string(300000, 'z'));  // longer: must not leave a tail
  ASSERT_TRUE(CopyFileReplace(from.c_str(), to.c_str()));
  EXPECT_EQ(test::ReadBytes(to), content);
  EXPECT_EQ(test::ReadBytes(from), content);

  const std::string fresh = dir.path("fresh.dat");
  ASSERT_TRUE(CopyFileReplace(from.c_str(), fresh.c_str()));
  EXPECT_EQ(test::ReadBytes(fresh), content);
  if (kPosix) {
    EXPECT_EQ(OwnerGroupOther(fresh), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(CopyFileReplaceTest, FailsWithoutHarm) {
  TempDir dir;
  const std::string path = dir.path("only.dat");
  test::WriteBytes(path, "keep me");
  // The source must be opened before the target is emptied, or a missing source would cost the
  // target its content.
  EXPECT_FALSE(CopyFileReplace(dir.path("absent").c_str(), path.c_str()));
  // Emptying the target would here destroy the source too, so the call has to refuse before it
  // touches the file.
  EXPECT_FALSE(CopyFileReplace(path.c_str(), path.c_str()));  // onto itself
  EXPECT_FALSE(CopyFileReplace(path.c_str(), dir.path("no/such/dir/x").c_str()));
  EXPECT_EQ(test::ReadBytes(path), "keep me");
}

}  // namespace
}  // namespace lorvan::platform
