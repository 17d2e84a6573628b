// Opening, creating and closing the five logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lorvan.h"
#include "support/capture_sink.h"
#include "support/file_bytes.h"
#include "support/registry_file.h"
#include "support/temp_dir.h"

namespace {

using lorvan::test::CaptureSink;
using lorvan::test::ReadBytes;
using lorvan::test::WriteBytes;
using lorvan::test::ScopedRegistryFile;
using lorvan::test::ScopedSink;
using lorvan::test::TempDir;

// Creates and deletes services through the exported calls and checks what that leaves in the five
// log files. Most tests put chosen bytes in a file, open the service, ask for its limits and
// counts, delete it and then compare the file's bytes. Opening is where headers are accepted,
// repaired or replaced, so files, registry contents and sinks have to be in place before it. The
// names are indexed by kind, the order in which the create call takes its paths.
const char* const kNames[kLvKindCount] = {"system.log", "security.log", "traffic.log",
                                          "packet.log", "audit.log"};

class ServiceFiles : public ::testing::Test {
 protected:
  std::string Path(uint32_t kind) { return dir_.path(kNames[kind]); }

  // The caller owns the service returned and must pass it to LvDeleteLorvan. The path strings live
  // in the local array until the create call has returned.
  ILorvan* Open(int32_t recreate = 0) {
    std::string p[kLvKindCount];
    for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Path(k);
    return LvCreateLorvan(nullptr, p[0].c_str(), p[1].c_str(), p[2].c_str(), p[3].c_str(),
                          p[4].c_str(), recreate);
  }

  TempDir dir_;
};

TEST_F(ServiceFiles, NewFilesHoldExactlyTheDefaultHeader) {
  // A recognisable value, so that any write through the status pointer would show.
  LvULong status = 0xDEADBEEF;
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Path(k);
  ILorvan* service = LvCreateLorvan(&status, p[0].c_str(), p[1].c_str(), p[2].c_str(),
                                    p[3].c_str(), p[4].c_str(), 0);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(status, 0xDEADBEEFu) << "nothing is written through the status pointer";
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    // The limits appear in the header in hexadecimal: 524288 is 00080000, 1048576 is 00100000, and
    // the age of 30 is 0000001e.
    EXPECT_EQ(service->GetMaxLogSize(k), k == kLvPacket ? 1048576u : 524288u);
    EXPECT_EQ(service->GetMaxLogAge(k), 30u);
    EXPECT_EQ(service->GetRecordCount(k), 0u);
  }
  LvDeleteLorvan(service);

  EXPECT_EQ(ReadBytes(Path(kLvSystem)),
            "00000000\t00080000\t00000000\t00000000\t00000000\t0000000000000000\t0000001e\r\n");
  EXPECT_EQ(ReadBytes(Path(kLvPacket)),
            "00000003\t00100000\t00000000\t00000000\t00000000\t0000000000000000\t0000001e\r\n");
  // Six fields of 8 digits, one of 16, six tabs and the CR LF make 48 + 16 + 6 + 2 = 72 bytes,
  // whatever the values.
  for (uint32_t k = 0; k < kLvKindCount; ++k) EXPECT_EQ(ReadBytes(Path(k)).size(), 72u);
}

TEST_F(ServiceFiles, ExistingHeaderStaysInForce) {
  // Maximum size 0x1000 and age 7 set earlier; no records.
  const std::string header =
      "00000001\t00001000\t00000000\t00000000\t00000000\t0000000000000009\t00000007\r\n";
  WriteBytes(Path(kLvSecurity), header);
  ILorvan* service = Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetMaxLogSize(kLvSecurity), 0x1000u);
  EXPECT_EQ(service->GetMaxLogAge(kLvSecurity), 7u);
  LvDeleteLorvan(service);
  // Opening and closing a log with a readable header must not alter a byte of it, its last record
  // number 9 included.
  EXPECT_EQ(ReadBytes(Path(kLvSecurity)), header);
}

TEST_F(ServiceFiles, UnreadableHeadersAreReplacedByTheDefault) {
  const std::string defaults =
      "00000002\t00080000\t00000000\t00000000\t00000000\t0000000000000000\t0000001e\r\n";
  // A line with six fields keeps those that still read where they belong
  // (its maximum size and last record number): a damaged header never
  // sends the numbering back to 1 or the log back to the default size.
  const std::string six_kept =
      "00000002\t00001000\t00000000\t00000000\t00000000\t0000000000000009\t0000001e\r\n";
  // The header is held by reference, so the expected strings above must outlive the table.
  struct Case {
    const char* what;
    std::string contents;
    const std::string& header;
  };
  const Case cases[] = {
      {"empty file", "", defaults},
      {"six fields", "00000002\t00001000\t00000000\t00000003\t00000000\t0000000000000009\r\n",
       six_kept},
      {"not hexadecimal", "garbage that is not a header line at all, but long enough......\r\n",
       defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path(kLvTraffic), c.contents);
    ILorvan* service = Open();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->GetRecordCount(kLvTraffic), 0u);
    LvDeleteLorvan(service);
    // Compares the header line alone, since its 72 bytes are what each case is about.
    EXPECT_EQ(ReadBytes(Path(kLvTraffic)).substr(0, 72), c.header);
  }
}

TEST_F(ServiceFiles, AFileNoLayoutFitsIsKeptAndTheLogRebuilt) {
  // Three records claimed; the first length runs beyond the file and the
  // second cannot be read: nothing in it is a whole record.  The file is
  // kept beside the log, the log keeps its limits and its numbering, and
  // the sink is told.
  const std::string header =
      "00000000\t00002000\t00000000\t00000003\t00000000\t0000000000000005\t00000009\r\n";
  // The record line claims 0x400 = 1024 bytes but has 16, so the whole file is only 88 bytes long.
  const std::string damaged = header + "00000400\tshort\r\n";
  WriteBytes(Path(kLvSystem), damaged);
  CaptureSink sink;
  // Installed before the service is opened, because the damage is found and reported during
  // opening.
  ScopedSink installed(&sink);
  ILorvan* service = Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetRecordCount(kLvSystem), 0u);
  EXPECT_EQ(service->GetMaxLogSize(kLvSystem), 0x2000u);
  EXPECT_EQ(service->GetMaxLogAge(kLvSystem), 9u);
  uint64_t first = 0;
  EXPECT_EQ(service->GetFirstRecordNumber(kLvSystem, &first), 0);
  // The log is empty, so its first number is the next to be given: the kept last number 5 plus 1.
  EXPECT_EQ(first, 6u) << "numbers are never given twice";
  LvDeleteLorvan(service);
  EXPECT_EQ(ReadBytes(Path(kLvSystem)),
            "00000000\t00002000\t00000000\t00000000\t00000000\t0000000000000005\t00000009\r\n");
  EXPECT_EQ(ReadBytes(Path(kLvSystem) + ".bad"), damaged);
  // No scratch file may be left behind once the log has been rebuilt.
  EXPECT_FALSE(std::filesystem::exists(Path(kLvSystem) + ".compact"));
  EXPECT_TRUE(sink.Received("Damaged log file " + Path(kLvSystem) + " kept as " +
                            Path(kLvSystem) + ".bad; intact records saved: 0\n"));
}

TEST_F(ServiceFiles, MissingPathsAndDirectoriesLeaveTheKindWithoutAFile) {
  const std::string missing = dir_.path("no-such-dir/system.log");
  std::string p[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) p[k] = Path(k);
  // System gets a path in a directory that does not exist and Security gets no path at all; the
  // other three kinds are opened normally.
  ILorvan* service = LvCreateLorvan(nullptr, missing.c_str(), nullptr, p[2].c_str(),
                                    p[3].c_str(), p[4].c_str(), 1);
  ASSERT_NE(service, nullptr);
  for (uint32_t kind : {uint32_t{kLvSystem}, uint32_t{kLvSecurity}}) {
    SCOPED_TRACE(kind);
    uint32_t size = 0;
    // The result 0 says that there is no file to measure. With a file present the call returns 1,
    // as the read-only test below shows.
    EXPECT_EQ(service->GetLogFileSize(kind, &size), 0);
    EXPECT_EQ(service->GetMaxLogSize(kind), 524288u) << "the default header stays";
    EXPECT_EQ(service->AddSystemRecord(1, 2, "src", 3, "message", nullptr, 0) == 0,
              false);
    SystemRecord* record = new SystemRecord();
    // -108 is kLvNoFile, which is kept distinct from the -104 for a number that is not live.
    EXPECT_EQ(service->ReadSystemRecord(1, record), -108);
    delete record;
  }
  LvDeleteLorvan(service);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ServiceFiles, CreateThenDeleteReturnsPromptly) {
  for (int i = 0; i < 3; ++i) {
    // The recreate flag goes 0, 1, 0, and the later rounds find the files of the round before. A
    // delete that never finished would hang the test here.
    ILorvan* service = Open(i % 2);
    ASSERT_NE(service, nullptr);
    LvDeleteLorvan(service);
  }
}

#if !defined(_WIN32)
TEST_F(ServiceFiles, NewFilesAreOwnerReadWriteOnly) {
  LvDeleteLorvan(Open());
  namespace fs = std::filesystem;
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    // The mask keeps the nine read, write and execute bits, so the mode must be exactly 0600 with
    // nothing for group or others.
    EXPECT_EQ(fs::status(Path(k)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(ServiceFiles, ReadOnlyFileIsMadeWritableAgain) {
  const std::string header =
      "00000004\t00003000\t00000000\t00000000\t00000000\t0000000000000000\t0000001e\r\n";
  WriteBytes(Path(kLvAudit), header);
  // Takes the write permission away after the header is in place; opening has to restore it before
  // the log can be used.
  std::filesystem::permissions(Path(kLvAudit), std::filesystem::perms::owner_read);
  ILorvan* service = Open();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetMaxLogSize(kLvAudit), 0x3000u);
  uint32_t size = 0;
  EXPECT_EQ(service->GetLogFileSize(kLvAudit, &size), 1);
  EXPECT_EQ(size, 72u);
  LvDeleteLorvan(service);
}
#endif

class SleepInterval : public ServiceFiles {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test bodies from running where their registry file would have no
    // effect.
    if (!lorvan::test::RegistryFromFile()) GTEST_SKIP() << "reads the real registry";
  }
  // The registry file and the sink are in place before the service opens and stay until it has
  // been deleted, so the result holds the messages of its whole life.
  std::vector<std::string> MessagesFor(const std::string& reg_body) {
    ScopedRegistryFile reg(dir_.path("settings.reg"), reg_body);
    CaptureSink sink;
    ScopedSink installed(&sink);
    LvDeleteLorvan(Open());
    return sink.messages();
  }
};

TEST_F(SleepInterval, DwordValueIsReported) {
  auto messages = MessagesFor(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
      "\"DamperControlSleepMS\"=dword:000000fa\r\n");
  // Exactly one message also shows that creating five new files reports nothing. The value 0xfa is
  // printed in decimal as 250.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "DamperControlSleepMS = 250\n");
}

// Zero is a real setting and is reported as such, not taken for a missing value.
TEST_F(SleepInterval, ZeroIsAccepted) {
  auto messages = MessagesFor(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
      "\"DamperControlSleepMS\"=dword:00000000\r\n");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "DamperControlSleepMS = 0\n");
}

TEST_F(SleepInterval, OtherTypesAndMissingValuesAreIgnoredSilently) {
  // In turn: a string, eight bytes of binary data, a proper DWORD one key too high, and an empty
  // file. None may be converted or searched for elsewhere.
  const char* const bodies[] = {
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
      "\"DamperControlSleepMS\"=\"250\"\r\n",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
      "\"DamperControlSleepMS\"=hex:fa,00,00,00,00,00,00,00\r\n",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane]\r\n"
      "\"DamperControlSleepMS\"=dword:000000fa\r\n",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_TRUE(MessagesFor(body).empty());
  }
}

TEST_F(SleepInterval, NoMessageWhenTheSinkDeclines) {
  ScopedRegistryFile reg(dir_.path("settings.reg"),
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
                         "\"DamperControlSleepMS\"=dword:00000001\r\n");
  CaptureSink sink;
  // The registry holds a valid value, so there would be something to report; only the sink's
  // refusal keeps it silent.
  sink.enabled = false;
  ScopedSink installed(&sink);
  LvDeleteLorvan(Open());
  EXPECT_TRUE(sink.messages().empty());
}

}  // namespace
