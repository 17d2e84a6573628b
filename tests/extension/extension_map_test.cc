// The extension map and the service's four operations around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extension/log_fixture.h"
#include "lorvan.h"
#include "support/capture_sink.h"
#include "support/extension_list.h"
#include "support/service_in_dir.h"
#include "support/temp_dir.h"

namespace {

using lorvan::test::CaptureSink;
using HostList = lorvan::test::ExtensionList;
using lorvan::test::IsWholeEntry;
using lorvan::test::ScopedSink;
using lorvan::test::TempDir;

// The name is the key in the map, while file_part names the file: "web-ext" becomes "web-ext.log"
// behind the prefix.
ExtensionDescription Element(const std::string& name, const std::string& file_part) {
  return ExtensionDescription{name, 1, 2, file_part};
}

// Each test gets a fresh service with no map. The extension files go to a directory separate from
// the service's own.
class ExtensionMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = lorvan::test::CreateServiceIn(service_dir_);
    // A fatal failure here skips the test body, but TearDown still runs and has to cope with a
    // null service_.
    ASSERT_NE(service_, nullptr);
    // Joining with "" leaves a separator at the end, so prefix and file part together name a file
    // inside the directory and not one beside it.
    prefix_ = (dir_.dir() / "").string();
  }
  void TearDown() override {
    if (service_ != nullptr) {
      // The map goes before the service, and both before the TempDir members are destroyed. With
      // no map present this does nothing.
      service_->DeleteExtensionMap();
      LvDeleteLorvan(service_);
    }
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Callers use the
  // result unchecked, so call this only while a map exists, and again after the map has been
  // replaced.
  ITechnologyExtensionMap* Map() {
    ITechnologyExtensionMap* map = nullptr;
    EXPECT_EQ(service_->GetExtensionMap(&map), 0);
    return map;
  }

  TempDir service_dir_;
  TempDir dir_;
  std::string prefix_;
  // Owned by the fixture. A test that deletes the service itself must set this to null.
  ILorvan* service_ = nullptr;
};

TEST_F(ExtensionMapTest, RecordsGoToTheNamedExtensionsFile) {
  const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(service_->AddExtensionRecord("web", 0, 0, 1, 5, data), -111) << "no map yet";

  CaptureSink sink;
  // Declared after the sink it points to, so it is destroyed first.
  ScopedSink scoped(&sink);
  HostList list({Element("web", "web-ext"), Element("mail", "mail-ext")});
  ASSERT_EQ(service_->CreateExtensionMap(&list, prefix_.c_str()), 0);
  EXPECT_TRUE(sink.Received("creating tech extension web\n"));
  EXPECT_TRUE(sink.Received("creating tech extension mail\n"));
  EXPECT_TRUE(std::filesystem::exists(dir_.dir() / "web-ext.log"));
  EXPECT_TRUE(std::filesystem::exists(dir_.dir() / "mail-ext.log"));

  const std::string payload = lorvan::test::EntryData(42, 30);
  ASSERT_EQ(service_->AddExtensionRecord("web", 0, 0, 42, 30,
                                         reinterpret_cast<const uint8_t*>(payload.data())),
            0);
  // An unknown name gives 6 and a null name 4, both distinct from the -111 for a missing map.
  EXPECT_EQ(service_->AddExtensionRecord("nope", 0, 0, 1, 5, data), 6);
  EXPECT_EQ(service_->AddExtensionRecord(nullptr, 0, 0, 1, 5, data), 4);

  ITechnologyExtension* web = nullptr;
  ASSERT_EQ(Map()->FindExtension("web", &web), 0);
  char buffer[200];
  // Goes in as the room in the buffer and comes back as the length of the entry. The line here
  // takes 101 bytes: 69 before the data, 30 of data, CR LF.
  uint64_t size = sizeof buffer;
  ASSERT_EQ(web->ReadRecord(0, buffer, &size), 0);
  EXPECT_TRUE(IsWholeEntry(std::string(buffer, size), 42, 30));
  ITechnologyExtension* mail = nullptr;
  ASSERT_EQ(Map()->FindExtension("mail", &mail), 0);
  // Starts at 1 so that a call which leaves the count untouched cannot pass for an empty log.
  uint64_t count = 1, bytes = 1;
  ASSERT_TRUE(mail->GetUnreadSummary(0, &count, &bytes));
  EXPECT_EQ(count, 0u);
}

TEST_F(ExtensionMapTest, MapOrderLookupsAndCodes) {
  HostList list({Element("beta", "b1"), Element("Beta", "b2"), Element("alpha", "a1"),
                 Element("Alpha", "a2"), Element("alphabet", "a3"), Element("\xc3\xa9t\xc3\xa9", "e")});
  ASSERT_EQ(service_->CreateExtensionMap(&list, prefix_.c_str()), 0);
  ITechnologyExtensionMap* map = Map();
  ASSERT_EQ(map->GetExtensionCount(), 6u);
  // Names sort by unsigned byte value: capitals (0x41) before small letters (0x61), a prefix
  // before the longer name, and the name starting with 0xc3 last. Compared as signed chars, 0xc3
  // would be negative and come first.
  const std::vector<std::string> order = {"Alpha", "Beta", "alpha", "alphabet", "beta",
                                          "\xc3\xa9t\xc3\xa9"};
  for (int32_t i = 0; i < 6; ++i) {
    ITechnologyExtension* ext = nullptr;
    ASSERT_EQ(map->GetExtensionAt(i, &ext), 0);
    EXPECT_EQ(ext->GetName(), order[static_cast<size_t>(i)]);
  }
  ITechnologyExtension* ext = nullptr;
  // Valid indexes are 0 to 5, so these two lie just outside either end.
  EXPECT_EQ(map->GetExtensionAt(-1, &ext), 6);
  EXPECT_EQ(map->GetExtensionAt(6, &ext), 6);
  EXPECT_EQ(map->GetExtensionAt(0, nullptr), 4);
  EXPECT_EQ(map->FindExtension("ALPHA", &ext), 6) << "case-sensitive";
  EXPECT_EQ(map->FindExtension("alph", &ext), 6);
  EXPECT_EQ(map->FindExtension(nullptr, &ext), 4);
  EXPECT_EQ(map->FindExtension("alpha", nullptr), 4);
  EXPECT_EQ(map->AddExtension(nullptr, ext), 4);
  EXPECT_EQ(map->AddExtension("x", nullptr), 4);
  // Looks up a live extension again, so that the name already being taken is the only reason left
  // to turn the next call down.
  ASSERT_EQ(map->FindExtension("beta", &ext), 0);
  EXPECT_EQ(map->AddExtension("beta", ext), 5) << "the map keeps the one it had";
  EXPECT_EQ(map->GetExtensionCount(), 6u);
}

TEST_F(ExtensionMapTest, DuplicateNameStopsCreationAfterTheFirst) {
  CaptureSink sink;
  ScopedSink scoped(&sink);
  // The two "dup" elements have different file parts, so only their names collide.
  HostList list({Element("one", "one"), Element("dup", "dup-a"), Element("dup", "dup-b"),
                 Element("never", "never")});
  EXPECT_EQ(service_->CreateExtensionMap(&list, prefix_.c_str()), -110);
  EXPECT_TRUE(sink.Received("err: failed to add tech extension dup to the map\n"));
  EXPECT_FALSE(sink.Received("creating tech extension never\n"));
  ITechnologyExtensionMap* map = Map();
  ASSERT_EQ(map->GetExtensionCount(), 2u) << "the extensions added before stay";
  ITechnologyExtension* dup = nullptr;
  ASSERT_EQ(map->FindExtension("dup", &dup), 0);
  const uint8_t data[2] = {'o', 'k'};
  // The first "dup" must still take records: the failed add may not close or replace it.
  ASSERT_EQ(dup->AppendRecord(0, 0, 0, 2, data), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.dir() / "never.log"));
}

TEST_F(ExtensionMapTest, EmptyOrMissingListGivesAnEmptyMap) {
  HostList empty({});
  // With no elements there is no file name to build, and a null prefix is accepted.
  ASSERT_EQ(service_->CreateExtensionMap(&empty, nullptr), 0);
  EXPECT_EQ(Map()->GetExtensionCount(), 0u);
  ASSERT_EQ(service_->CreateExtensionMap(nullptr, prefix_.c_str()), 0);
  EXPECT_EQ(Map()->GetExtensionCount(), 0u);
}

TEST_F(ExtensionMapTest, GetAndDeleteMessages) {
  CaptureSink sink;
  ScopedSink scoped(&sink);
  EXPECT_EQ(service_->GetExtensionMap(nullptr), -111);
  EXPECT_TRUE(sink.Received("Invalid address to get Tech Extension map\n"));
  ITechnologyExtensionMap* map = nullptr;
  // Both misuses return -111, so only the message tells a null address from a missing map.
  EXPECT_EQ(service_->GetExtensionMap(&map), -111);
  EXPECT_TRUE(sink.Received("Tech Extension Map pointer is NULL\n"));

  HostList list({Element("x", "x")});
  ASSERT_EQ(service_->CreateExtensionMap(&list, prefix_.c_str()), 0);
  service_->DeleteExtensionMap();
  service_->DeleteExtensionMap();  // a second delete does nothing
  EXPECT_EQ(service_->GetExtensionMap(&map), -111);
  const uint8_t data[1] = {'x'};
  EXPECT_EQ(service_->AddExtensionRecord("x", 0, 0, 0, 1, data), -111);
}

// Creating a map while one exists replaces it; the old one's extensions are
// closed, so their files can be opened again by the new ones.
TEST_F(ExtensionMapTest, CreatingAgainReplacesTheOldMap) {
  HostList first({Element("a", "a")});
  ASSERT_EQ(service_->CreateExtensionMap(&first, prefix_.c_str()), 0);
  const uint8_t data[3] = {'o', 'n', 'e'};
  ASSERT_EQ(service_->AddExtensionRecord("a", 0, 0, 1, 3, data), 0);
  // Names the same file part "a" again, so both maps use a.log, and the new one must find the old
  // one's entry there.
  HostList second({Element("a", "a"), Element("b", "b")});
  ASSERT_EQ(service_->CreateExtensionMap(&second, prefix_.c_str()), 0);
  EXPECT_EQ(Map()->GetExtensionCount(), 2u);
  ITechnologyExtension* a = nullptr;
  ASSERT_EQ(Map()->FindExtension("a", &a), 0);
  uint64_t count = 0, bytes = 0;
  ASSERT_TRUE(a->GetUnreadSummary(0, &count, &bytes));
  EXPECT_EQ(count, 1u) << "the entry written through the old map is in the file";
}

// A service deleted with its map still present closes the map's files.
TEST_F(ExtensionMapTest, DeletingTheServiceWithAMapClosesIt) {
  HostList list({Element("late", "late")});
  ASSERT_EQ(service_->CreateExtensionMap(&list, prefix_.c_str()), 0);
  const uint8_t data[4] = {'l', 'a', 's', 't'};
  ASSERT_EQ(service_->AddExtensionRecord("late", 0, 0, 9, 4, data), 0);
  // Deletes the service directly, without DeleteExtensionMap, to show that this alone gets the
  // entry into the file.
  LvDeleteLorvan(service_);
  // Keeps TearDown from deleting the service a second time.
  service_ = nullptr;
  const std::string file = lorvan::test::ReadBytes((dir_.dir() / "late.log").string());
  // A header of 55 bytes and one line of 75: 69 before the data, 4 of data, CR LF. The data
  // therefore starts at 55 + 69 = 124.
  ASSERT_EQ(file.size(), 55u + 75u);
  EXPECT_EQ(file.substr(55 + 69, 6), "last\r\n");
}

}  // namespace
