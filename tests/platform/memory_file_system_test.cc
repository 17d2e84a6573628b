// The in-memory file system: files and locks as the real ones behave, the
// fault plan, and what a power cut leaves.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/memory_file_system.h"

namespace lorvan::platform {
namespace {

using Fault = MemoryFileSystem::Fault;
constexpr size_t kPage = MemoryFileSystem::kPageSize;

bool Write(File& file, uint64_t offset, const std::string& bytes) {
  return file.WriteAt(offset, bytes.data(), bytes.size());
}

TEST(MemoryFileSystemTest, FilesReadWriteCutAndOpenAsTheRealOnesDo) {
  MemoryFileSystem fs;
  EXPECT_EQ(fs.OpenShared("d/a", SharedOpen::kExisting), nullptr);
  EXPECT_EQ(fs.OpenReadOnly("d/a"), nullptr);
  auto file = fs.OpenShared("d/a", SharedOpen::kCreate);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(Write(*file, 3, "abc"));
  EXPECT_EQ(fs.Contents("d/a"), std::string("\0\0\0abc", 6));
  EXPECT_EQ(file->Size(), 6);
  char buffer[8] = {};
  EXPECT_EQ(file->ReadAt(4, buffer, sizeof buffer), 2);  // short only at the end
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(file->ReadAt(9, buffer, sizeof buffer), 0);
  EXPECT_TRUE(file->Truncate(4));
  EXPECT_TRUE(file->Truncate(5));
  EXPECT_EQ(fs.Contents("d/a"), std::string("\0\0\0a\0", 5));

  auto reader = fs.OpenReadOnly("d/a");
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(Write(*reader, 0, "x"));
  EXPECT_FALSE(reader->Truncate(0));
  EXPECT_EQ(ReadBytesAt(*reader, 3, 10), std::string("a\0", 2));
  EXPECT_NE(fs.OpenShared("d/a", SharedOpen::kCreate), nullptr);
  EXPECT_EQ(fs.Contents("d/a").size(), 5u) << "kCreate keeps an existing file";
  EXPECT_NE(fs.OpenShared("d/a", SharedOpen::kTruncate), nullptr);
  EXPECT_EQ(fs.Contents("d/a"), "");

  EXPECT_TRUE(fs.CopyReplace("d/a", "d/b"));
  EXPECT_TRUE(Write(*file, 0, "new"));
  EXPECT_EQ(fs.Contents("d/b"), "");
  EXPECT_TRUE(fs.CopyReplace("d/a", "d/b"));
  EXPECT_EQ(fs.Contents("d/b"), "new");
  EXPECT_FALSE(fs.CopyReplace("d/a", "d/a"));
  EXPECT_FALSE(fs.CopyReplace("d/none", "d/b"));
  EXPECT_TRUE(fs.Remove("d/b"));
  EXPECT_FALSE(fs.Exists("d/b"));
  EXPECT_FALSE(fs.Remove("d/b"));
  // A file still open outlives its name.
  EXPECT_TRUE(fs.Remove("d/a"));
  EXPECT_EQ(ReadBytesAt(*file, 0, 3), "new");

  auto scratch = fs.CreateScratch("d/s");
  ASSERT_NE(scratch, nullptr);
  EXPECT_TRUE(Write(*scratch, 0, "old"));
  auto again = fs.CreateScratch("d/s");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(fs.Contents("d/s"), "");
  EXPECT_EQ(ReadBytesAt(*scratch, 0, 3), "old") << "the earlier file is another one";
}

TEST(MemoryFileSystemTest, OneWriterAtATimeAndRestartReleasesItsLock) {
  MemoryFileSystem fs;
  WriterOpen outcome = WriterOpen::kOpened;
  EXPECT_EQ(fs.OpenForWriting("log", false, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kCannotOpen);
  auto first = fs.OpenForWriting("log", true, &outcome);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(outcome, WriterOpen::kOpened);
  EXPECT_EQ(fs.OpenForWriting("log", true, &outcome), nullptr);
  EXPECT_EQ(outcome, WriterOpen::kHeldElsewhere);
  EXPECT_NE(fs.OpenShared("log", SharedOpen::kExisting), nullptr) << "readers are never kept out";
  first.reset();
  auto second = fs.OpenForWriting("log", false, &outcome);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(Write(*second, 0, "kept"));

  // A new process: the old one's files stop working and its lock is gone.
  fs.Restart();
  EXPECT_FALSE(Write(*second, 0, "late"));
  EXPECT_EQ(second->ReadAt(0, nullptr, 0), -1);
  auto third = fs.OpenForWriting("log", false, &outcome);
  EXPECT_NE(third, nullptr);
  second.reset();
  EXPECT_EQ(fs.OpenForWriting("log", false, &outcome), nullptr) << "the stale file released nothing";
  EXPECT_EQ(fs.Contents("log"), "kept");
}

TEST(MemoryFileSystemTest, TheArmedOperationFailsTearsOrDies) {
  MemoryFileSystem fs;
  fs.SetContents("f", "0123456789");
  auto file = fs.OpenShared("f", SharedOpen::kExisting);
  ASSERT_NE(file, nullptr);

  fs.SetFault(2, Fault::kFail);
  EXPECT_TRUE(Write(*file, 0, "a"));
  EXPECT_FALSE(Write(*file, 1, "b"));
  EXPECT_TRUE(fs.FaultFired());
  EXPECT_EQ(file->Size(), 10) << "sizes are not counted";
  EXPECT_TRUE(Write(*file, 2, "c"));
  EXPECT_EQ(fs.OperationCount(), 3u);
  EXPECT_EQ(fs.Contents("f"), "a1c3456789");

  fs.SetFault(1, Fault::kTear);
  EXPECT_FALSE(Write(*file, 0, "ABCDEF"));
  EXPECT_EQ(fs.Contents("f"), "ABC3456789");
  fs.SetFault(1, Fault::kTear, 5);
  EXPECT_FALSE(Write(*file, 0, "vwxyz"));
  EXPECT_EQ(fs.Contents("f"), "vwxy456789") << "never the whole write";
  fs.SetFault(1, Fault::kFail);
  EXPECT_FALSE(file->Truncate(0));
  fs.SetFault(1, Fault::kFail);
  EXPECT_EQ(fs.OpenReadOnly("f"), nullptr);
  fs.SetFault(1, Fault::kFail);
  EXPECT_FALSE(fs.Remove("f"));
  EXPECT_TRUE(fs.Exists("f"));

  fs.SetFault(2, Fault::kDie);
  EXPECT_TRUE(Write(*file, 0, "1"));
  EXPECT_TRUE(Write(*file, 1, "2")) << "the dying operation completes";
  EXPECT_TRUE(fs.Dead());
  EXPECT_FALSE(Write(*file, 2, "3"));
  EXPECT_FALSE(file->Sync());
  EXPECT_EQ(fs.OpenShared("f", SharedOpen::kExisting), nullptr);
  EXPECT_FALSE(fs.Remove("f"));
  EXPECT_EQ(fs.Contents("f"), "12xy456789") << "what the dead process left";
  fs.Restart();
  EXPECT_FALSE(fs.Dead());
  EXPECT_NE(fs.OpenShared("f", SharedOpen::kExisting), nullptr);
}

TEST(MemoryFileSystemTest, APowerCutKeepsWhatWasSyncedAndPagesFromChosenMoments) {
  MemoryFileSystem fs;
  auto file = fs.OpenShared("d/log", SharedOpen::kCreate);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(Write(*file, 0, std::string(2 * kPage, 'a')));
  ASSERT_TRUE(file->Sync());
  ASSERT_TRUE(fs.SyncDirectory("d/log"));
  EXPECT_EQ(fs.UnsyncedChanges("d/log"), 0u);
  ASSERT_TRUE(Write(*file, 0, std::string(2 * kPage + 10, 'b')));  // moment 1
  ASSERT_TRUE(Write(*file, kPage - 1, "cc"));                     // moment 2: two pages
  ASSERT_TRUE(file->Truncate(kPage + 5));                         // moment 3
  EXPECT_EQ(fs.UnsyncedChanges("d/log"), 3u);

  struct Case {
    uint64_t size_moment, page0, page1, page2;
    std::string expected;
  };
  const std::string a(kPage, 'a'), b(kPage, 'b');
  const Case cases[] = {
      {0, 0, 0, 0, a + a},
      {3, 3, 3, 3, b.substr(0, kPage - 1) + "c" + "c" + std::string(4, 'b')},
      {1, 0, 2, 1, a + "c" + b.substr(1) + std::string(10, 'b')},
      {1, 3, 3, 3, b.substr(0, kPage - 1) + "c" + "c" + std::string(4, 'b') + std::string(kPage - 5, '\0') +
                       std::string(10, '\0')},
      {3, 1, 0, 9, b + "a" + std::string(4, 'a')},
  };
  for (const Case& c : cases) {
    const std::string got = fs.PowerCutImage("d/log", c.size_moment, [&](uint64_t page) {
      return page == 0 ? c.page0 : page == 1 ? c.page1 : c.page2;
    });
    EXPECT_EQ(got, c.expected) << c.size_moment << " " << c.page0 << c.page1 << c.page2;
  }

  // A file made since the folder's last sync is lost; a removed one comes
  // back; one whose folder was synced stays.
  ASSERT_NE(fs.OpenShared("d/new", SharedOpen::kCreate), nullptr);
  ASSERT_NE(fs.OpenShared("e/kept", SharedOpen::kCreate), nullptr);
  ASSERT_TRUE(fs.SyncDirectory("e/anything"));
  ASSERT_TRUE(fs.Remove("d/log"));
  fs.PowerCut([](const std::string&, int64_t page, uint64_t changes) {
    return page == 1 ? 0 : changes;
  });
  EXPECT_EQ(fs.Contents("d/log"), b.substr(0, kPage - 1) + "c" + std::string(5, 'a'));
  EXPECT_FALSE(fs.Exists("d/new"));
  EXPECT_TRUE(fs.Exists("e/kept"));
  EXPECT_FALSE(Write(*file, 0, "x")) << "files of the process before the cut are dead";
  EXPECT_EQ(fs.UnsyncedChanges("d/log"), 0u) << "everything left is durable";
}

TEST(MemoryFileSystemTest, RandomPowerCutsLeaveEachPageAsAtSomeMoment) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 50; ++trial) {
    MemoryFileSystem fs;
    fs.SetContents("log", std::string(3 * kPage, '0'));
    auto file = fs.OpenShared("log", SharedOpen::kExisting);
    ASSERT_NE(file, nullptr);
    // Each write fills the whole file with its own digit.
    std::vector<std::string> states = {fs.Contents("log")};
    for (char digit = '1'; digit <= '5'; ++digit) {
      ASSERT_TRUE(Write(*file, 0, std::string(3 * kPage, digit)));
      states.push_back(fs.Contents("log"));
    }
    fs.PowerCut(random);
    const std::string got = fs.Contents("log");
    ASSERT_EQ(got.size(), 3 * kPage);
    for (size_t page = 0; page < 3; ++page) {
      const std::string bytes = got.substr(page * kPage, kPage);
      EXPECT_EQ(bytes, std::string(kPage, bytes[0])) << "a page is never mixed";
      EXPECT_TRUE(bytes[0] >= '0' && bytes[0] <= '5');
    }
  }
}

}  // namespace
}  // namespace lorvan::platform
