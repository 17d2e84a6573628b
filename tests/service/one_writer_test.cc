// One writer per log file: a second service on the same files, in another
// process or behind another writer of this one, is kept out of every log
// and extension file, and takes nothing from the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lorvan.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "support/capture_sink.h"
#include "support/child_process.h"
#include "support/extension_list.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace lorvan {
namespace {

using platform::WriterOpen;
using test::CaptureSink;
using test::ChildArgument;
using test::ChildProcess;
using test::ScopedSink;
using test::TempDir;

constexpr const char* kLogNames[kLvKindCount] = {"sys.log", "sec.log", "tra.log", "pkt.log",
                                                 "aud.log"};
constexpr char kExtension[] = "ext";
constexpr char kHeldMessage[] = "err: another writer holds the log file ";

// The files of one set of logs in a directory: the five main logs and one
// extension file.
struct LogSet {
  std::string dir;

  std::string Log(uint32_t kind) const { return dir + "/" + kLogNames[kind]; }
  std::string Extension() const { return dir + "/" + kExtension + ".log"; }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) files.push_back(Log(kind));
    files.push_back(Extension());
    return files;
  }
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const std::string& file : Files()) contents[file] = test::ReadBytes(file);
    return contents;
  }
};

// A service on the log set, with its extension map made (recreate flag set,
// so that every failed write is tried once more).
ILorvan* OpenService(const LogSet& logs) {
  ILorvan* service = LvCreateLorvan(nullptr, logs.Log(0).c_str(), logs.Log(1).c_str(),
                                    logs.Log(2).c_str(), logs.Log(3).c_str(), logs.Log(4).c_str(),
                                    /*recreate=*/1);
  if (service == nullptr) return nullptr;
  test::ExtensionList list({ExtensionDescription{kExtension, 0, 0, kExtension}});
  EXPECT_EQ(service->CreateExtensionMap(&list, (logs.dir + "/").c_str()), 0);
  return service;
}

void CloseService(ILorvan* service) {
  service->DeleteExtensionMap();
  LvDeleteLorvan(service);
}

// Submits one record of `kind` whose first code is `tag`.  Packet records
// are queued: their result is 0 whatever the file does.
int32_t AddRecord(ILorvan* service, uint32_t kind, uint32_t tag) {
  switch (kind) {
    case kLvSystem:
      return service->AddSystemRecord(tag, 0, "source", 0, "message", nullptr, 0);
    case kLvSecurity:
      return service->AddSecurityRecord(tag, 0, "message", 0, 0, "name", 0, 0, 0, 0, 0, 0, "path",
                                        nullptr, 0, nullptr, nullptr, "a", "b", "c", 0);
    case kLvTraffic:
      return service->AddTrafficRecord(tag, 0, 0, "name", 0, 0, 0, 0, 0, 0, "path", 0, 0, 0, "a",
                                       nullptr, nullptr, nullptr, "b", "c", "d");
    case kLvPacket:
      return service->AddPacketRecord(tag, 0, 0, "name", 0, 0, 0, "path", "text", nullptr,
                                      nullptr, 0, 0, 0);
    default:
      return service->AddAuditRecord(tag, 0, 0, 0, "message", "n1", 0, 0, 0, 0, "n2", 0, "p1", 0,
                                     "p2", "n3", "n4", nullptr, "text", "n5", "n6", 0);
  }
}

// Reads live record `number` of `kind`; its first code goes to *code.
int32_t ReadRecord(ILorvan* service, uint32_t kind, uint64_t number, uint32_t* code) {
  int32_t result;
  switch (kind) {
    case kLvSystem: {
      auto r = std::make_unique<SystemRecord>();
      result = service->ReadSystemRecord(number, r.get());
      *code = r->code1;
      break;
    }
    case kLvSecurity: {
      auto r = std::make_unique<SecurityRecord>();
      result = service->ReadSecurityRecord(number, r.get());
      *code = r->code1;
      break;
    }
    case kLvTraffic: {
      auto r = std::make_unique<TrafficRecord>();
      result = service->ReadTrafficRecord(number, r.get());
      *code = r->code1;
      break;
    }
    case kLvPacket: {
      auto r = std::make_unique<PacketRecord>();
      result = service->ReadPacketRecord(number, r.get());
      *code = r->code1;
      break;
    }
    default: {
      auto r = std::make_unique<AuditRecord>();
      result = service->ReadAuditRecord(number, r.get());
      *code = r->code1;
      break;
    }
  }
  return result;
}

// The first codes of the live records of `kind`, oldest first.
std::vector<uint32_t> Codes(ILorvan* service, uint32_t kind) {
  uint64_t first = 0;
  service->GetFirstRecordNumber(kind, &first);
  std::vector<uint32_t> codes;
  for (uint64_t n = 0; n < service->GetRecordCount(kind); ++n) {
    uint32_t code = 0;
    if (ReadRecord(service, kind, first + n, &code) != 0) break;
    codes.push_back(code);
  }
  return codes;
}

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> codes;
  for (uint32_t tag = from; tag <= to; ++tag) codes.push_back(tag);
  return codes;
}

uint64_t ExtensionEntries(ILorvan* service) {
  ITechnologyExtensionMap* map = nullptr;
  ITechnologyExtension* extension = nullptr;
  uint64_t count = 0;
  uint64_t bytes = 0;
  if (service->GetExtensionMap(&map) != 0 || map->FindExtension(kExtension, &extension) != 0 ||
      !extension->GetUnreadSummary(0, &count, &bytes)) {
    return 0;
  }
  return count;
}

// Writes records `from` to `to` of every kind and as many extension
// entries, and waits until the queued Packet records are in their file.
void WriteRecords(ILorvan* service, uint32_t from, uint32_t to) {
  const uint8_t data[4] = {'d', 'a', 't', 'a'};
  for (uint32_t tag = from; tag <= to; ++tag) {
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      ASSERT_EQ(AddRecord(service, kind, tag), 0) << "kind " << kind << ", record " << tag;
    }
    ASSERT_EQ(service->AddExtensionRecord(kExtension, 0, 0, tag, sizeof data, data), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service->GetRecordCount(kLvPacket) < to &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Checks that a service on the log set holds records `1` to `last` of
// every kind and `last` extension entries.
void ExpectRecords(ILorvan* service, uint32_t last) {
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_EQ(Codes(service, kind), Range(1, last)) << "kind " << kind;
  }
  EXPECT_EQ(ExtensionEntries(service), last);
}

void ExpectRecordsInFiles(const LogSet& logs, uint32_t last) {
  ILorvan* service = OpenService(logs);
  ASSERT_NE(service, nullptr);
  ExpectRecords(service, last);
  CloseService(service);
}

int32_t NeverAlike(const void*, const void*) { return 0; }

// Opens a second service on log files that another writer holds: every
// kind and the extension are left without a file, whatever is tried on
// them, damped or not, nothing of the files changes, and the sink hears
// once of each file.
void ExpectKeptOut(const LogSet& logs) {
  CaptureSink sink;
  ScopedSink installed(&sink);
  const auto before = logs.Contents();
  ILorvan* second = OpenService(logs);
  ASSERT_NE(second, nullptr);
  const uint8_t data[4] = {'l', 'o', 's', 't'};
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // A damper holds nothing for a kind without a file: the submission is
      // refused as a direct write is.
      for (uint32_t kind : {kLvSecurity, kLvTraffic, kLvAudit}) {
        ASSERT_EQ(second->ConfigureDamper(1, 3600, 3600, kind, &NeverAlike), kLvOk);
      }
    }
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      SCOPED_TRACE("kind " + std::to_string(kind) + (round == 1 ? ", damped" : ""));
      EXPECT_EQ(AddRecord(second, kind, 99), kind == kLvPacket ? kLvOk : kLvNoFile);
      EXPECT_EQ(second->GetTotalRecordCount(kind), 0u) << "nothing held";
      second->ClearLog(kind);
      EXPECT_EQ(second->SetMaxLogSize(4096, kind), -108);
      EXPECT_EQ(second->SetMaxLogAge(1, kind), -108);
      uint32_t code = 0;
      EXPECT_EQ(ReadRecord(second, kind, 1, &code), -108);
      uint32_t size = 0;
      EXPECT_EQ(second->GetLogFileSize(kind, &size), 0);
      EXPECT_EQ(second->GetRecordCount(kind), 0u);
    }
    EXPECT_EQ(second->AddExtensionRecord(kExtension, 0, 0, 99, sizeof data, data), 1);
  }
  CloseService(second);  // its last drain writes the queued Packet records, or fails to
  EXPECT_EQ(logs.Contents(), before);

  std::vector<std::string> told;
  for (const std::string& message : sink.messages()) {
    if (message.rfind(kHeldMessage, 0) == 0) told.push_back(message);
  }
  std::vector<std::string> expected;
  for (const std::string& file : logs.Files()) expected.push_back(kHeldMessage + file + "\n");
  std::sort(told.begin(), told.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(told, expected);
}

// Holds every file of the log set as another writer of this process would.
class WritersInThisProcess {
 public:
  explicit WritersInThisProcess(const LogSet& logs) {
    for (const std::string& file : logs.Files()) {
      WriterOpen outcome = WriterOpen::kCannotOpen;
      std::unique_ptr<platform::File> writer =
          platform::CurrentFileSystem()->OpenForWriting(file, true, &outcome);
      EXPECT_EQ(outcome, WriterOpen::kOpened) << file;
      if (writer != nullptr) writers_.push_back(std::move(writer));
    }
  }
  ~WritersInThisProcess() { Release(); }
  void Release() {
    writers_.clear();
  }

 private:
  std::vector<std::unique_ptr<platform::File>> writers_;
};

class OneWriterTest : public ::testing::Test {
 protected:
  // Five records of every kind and five extension entries, written by a
  // service that has ended.
  void Seed() {
    ILorvan* first = OpenService(logs_);
    ASSERT_NE(first, nullptr);
    WriteRecords(first, 1, 5);
    CloseService(first);
  }

  TempDir dir_;
  LogSet logs_{dir_.str()};
};

TEST_F(OneWriterTest, AnotherWriterInThisProcessKeepsTheServiceOut) {
  ASSERT_NO_FATAL_FAILURE(Seed());
  {
    WritersInThisProcess holders(logs_);
    ExpectKeptOut(logs_);
  }
  ExpectRecordsInFiles(logs_, 5);
}

TEST_F(OneWriterTest, TheServiceKeepsOutLaterWritersButNotReaders) {
  ILorvan* service = OpenService(logs_);
  ASSERT_NE(service, nullptr);
  WriteRecords(service, 1, 5);
  for (const std::string& file : logs_.Files()) {
    SCOPED_TRACE(file);
    WriterOpen outcome = WriterOpen::kOpened;
    EXPECT_EQ(platform::CurrentFileSystem()->OpenForWriting(file, true, &outcome), nullptr);
    EXPECT_EQ(outcome, WriterOpen::kHeldElsewhere);

    std::ifstream in(file, std::ios::binary);
    const std::string through_stream{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    std::unique_ptr<platform::File> reader = platform::CurrentFileSystem()->OpenReadOnly(file);
    ASSERT_NE(reader, nullptr);
    const std::string read = platform::ReadBytesAt(*reader, 0, through_stream.size() + 1);
    reader.reset();
    EXPECT_GT(read.size(), 72u);
    EXPECT_EQ(read, through_stream);
  }
  WriteRecords(service, 6, 10);
  ExpectRecords(service, 10);
  CloseService(service);
}

TEST_F(OneWriterTest, ClearingAndRecreatingKeepTheFiles) {
  // A damaged System log is re-created when the service opens it.
  {
    std::ofstream damaged(logs_.Log(kLvSystem), std::ios::binary);
    damaged << "00000000\t00002000\t00000000\t00000003\t00000000\t0000000000000005\t00000009\r\n"
            << "00000400\tshort\r\n";
  }
  ILorvan* service = OpenService(logs_);
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->GetRecordCount(kLvSystem), 0u);
  WriteRecords(service, 1, 3);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) service->ClearLog(kind);
  for (const std::string& file : logs_.Files()) {
    WriterOpen outcome = WriterOpen::kOpened;
    EXPECT_EQ(platform::CurrentFileSystem()->OpenForWriting(file, true, &outcome), nullptr) << file;
    EXPECT_EQ(outcome, WriterOpen::kHeldElsewhere) << file;
  }
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    if (kind != kLvPacket) {
      EXPECT_EQ(AddRecord(service, kind, 7), 0) << "kind " << kind;
    }
    EXPECT_EQ(Codes(service, kind), kind == kLvPacket ? std::vector<uint32_t>{}
                                                      : std::vector<uint32_t>{7});
  }
  CloseService(service);
}

TEST_F(OneWriterTest, AKeptOutServiceTakesTheFilesOverWhenTheWriterEnds) {
  ASSERT_NO_FATAL_FAILURE(Seed());
  WritersInThisProcess holders(logs_);
  ILorvan* service = OpenService(logs_);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(AddRecord(service, kLvSystem, 6), -108);
  holders.Release();
  // The next write tries the file again; the records found are kept.
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_EQ(AddRecord(service, kind, 6), 0) << "kind " << kind;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service->GetRecordCount(kLvPacket) < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_EQ(Codes(service, kind), Range(1, 6)) << "kind " << kind;
  }
  CloseService(service);
}

// ---- two services in this process ----

TEST_F(OneWriterTest, ASecondServiceIsKeptOutAndTheFirstGoesOn) {
  ILorvan* first = OpenService(logs_);
  ASSERT_NE(first, nullptr);
  WriteRecords(first, 1, 5);
  ExpectKeptOut(logs_);  // the second service ends first
  WriteRecords(first, 6, 10);
  ExpectRecords(first, 10);
  CloseService(first);
  ExpectRecordsInFiles(logs_, 10);
}

TEST_F(OneWriterTest, AKeptOutServiceTakesTheFilesOverWhenTheFirstServiceEnds) {
  ILorvan* first = OpenService(logs_);
  ASSERT_NE(first, nullptr);
  WriteRecords(first, 1, 5);
  ILorvan* second = OpenService(logs_);
  ASSERT_NE(second, nullptr);
  const uint8_t data[4] = {'l', 'o', 's', 't'};
  // Packet records are left out: one queued now could reach the file once
  // the first service has ended.
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    if (kind == kLvPacket) continue;
    EXPECT_EQ(AddRecord(second, kind, 99), -108) << "kind " << kind;
  }
  EXPECT_EQ(second->AddExtensionRecord(kExtension, 0, 0, 99, sizeof data, data), 1);
  WriteRecords(first, 6, 10);
  ExpectRecords(first, 10);
  CloseService(first);

  // The second's next write tries each file again and keeps what it finds.
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_EQ(AddRecord(second, kind, 11), 0) << "kind " << kind;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (second->GetRecordCount(kLvPacket) < 11 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_EQ(Codes(second, kind), Range(1, 11)) << "kind " << kind;
  }
  CloseService(second);

  ILorvan* next = OpenService(logs_);
  ASSERT_NE(next, nullptr);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_EQ(Codes(next, kind), Range(1, 11)) << "kind " << kind;
  }
  EXPECT_EQ(ExtensionEntries(next), 10u);
  CloseService(next);
}

int32_t PauseFlag(ILorvan* service) {
  ThreadControlBlock& control = ServiceTestPeer(*static_cast<CLorvan*>(service)).Control();
  CsectGuard guard(control.lock, "test", __LINE__);
  return control.pause;
}

// Services on logs of their own live side by side: each has its own
// thread, which flushes its own packet queue, and either can end first,
// writing out what its dampers hold.
TEST(TwoServicesTest, ServicesOnLogsOfTheirOwnKeepTheirOwnThreads) {
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "the first ends first" : "the second ends first");
    TempDir dirs[2];
    const LogSet logs[2] = {LogSet{dirs[0].str()}, LogSet{dirs[1].str()}};
    ILorvan* services[2] = {OpenService(logs[0]), OpenService(logs[1])};
    ASSERT_NE(services[0], nullptr);
    ASSERT_NE(services[1], nullptr);
    // Each damps one kind and holds its records until it ends.
    ASSERT_EQ(services[0]->ConfigureDamper(1, 3600, 3600, kLvSecurity, &NeverAlike), 0);
    EXPECT_EQ(PauseFlag(services[0]), 0);
    EXPECT_EQ(PauseFlag(services[1]), 1) << "the other service's thread stays paused";
    ASSERT_EQ(services[1]->ConfigureDamper(1, 3600, 3600, kLvAudit, &NeverAlike), 0);
    EXPECT_EQ(PauseFlag(services[1]), 0);

    for (ILorvan* service : services) WriteRecords(service, 1, 5);
    for (ILorvan* service : services) EXPECT_EQ(service->GetRecordCount(kLvPacket), 5u);
    EXPECT_EQ(services[0]->GetRecordCount(kLvSecurity), 0u) << "held in the damper";
    EXPECT_EQ(services[1]->GetRecordCount(kLvAudit), 0u) << "held in the damper";

    const int order[2] = {first_ends_first ? 0 : 1, first_ends_first ? 1 : 0};
    CloseService(services[order[0]]);
    // The one left still has its thread.
    ILorvan* left = services[order[1]];
    EXPECT_EQ(AddRecord(left, kLvPacket, 6), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (left->GetRecordCount(kLvPacket) < 6 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(left->GetRecordCount(kLvPacket), 6u);
    CloseService(left);

    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("service " + std::to_string(i));
      ILorvan* reopened = OpenService(logs[i]);
      ASSERT_NE(reopened, nullptr);
      for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
        const bool got_sixth = kind == kLvPacket && i == order[1];
        EXPECT_EQ(Codes(reopened, kind), Range(1, got_sixth ? 6 : 5)) << "kind " << kind;
      }
      EXPECT_EQ(ExtensionEntries(reopened), 5u);
      CloseService(reopened);
    }
  }
}

// ---- two processes ----

constexpr char kReady[] = "ready";
constexpr char kNever[] = "never";

TEST_F(OneWriterTest, ASecondProcessIsKeptOutAndTheFirstLosesNothing) {
  ILorvan* first = OpenService(logs_);
  ASSERT_NE(first, nullptr);
  WriteRecords(first, 1, 5);
  auto second = ChildProcess::StartTest("OneWriterChild.DISABLED_KeptOut", logs_.dir);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Wait(), 0) << "the second process's checks failed (its output is above)";
  WriteRecords(first, 6, 10);
  ExpectRecords(first, 10);
  CloseService(first);
  // Once the first has ended, the files are the next service's.
  ExpectRecordsInFiles(logs_, 10);
}

TEST_F(OneWriterTest, AKilledWriterLeavesItsFilesToTheNextService) {
  auto holder = ChildProcess::StartTest("OneWriterChild.DISABLED_HoldsTheLogs", logs_.dir);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(test::WaitForFile(dir_.path(kReady))) << "the writing process did not get ready";
  ExpectKeptOut(logs_);
  holder->Kill();
  ExpectRecordsInFiles(logs_, 5);
}

// The other process's parts: run only by the tests above, in a child.
TEST(OneWriterChild, DISABLED_KeptOut) {
  const std::string dir = ChildArgument();
  if (dir.empty()) GTEST_SKIP() << "run by another test only";
  ExpectKeptOut(LogSet{dir});
}

TEST(OneWriterChild, DISABLED_HoldsTheLogs) {
  const std::string dir = ChildArgument();
  if (dir.empty()) GTEST_SKIP() << "run by another test only";
  LogSet logs{dir};
  ILorvan* service = OpenService(logs);
  ASSERT_NE(service, nullptr);
  WriteRecords(service, 1, 5);
  ASSERT_EQ(service->GetRecordCount(kLvPacket), 5u);
  test::SignalWithFile(dir + "/" + kReady);
  // Killed while it waits.
  test::WaitForFile(dir + "/" + kNever, std::chrono::seconds(120));
  CloseService(service);
}

}  // namespace
}  // namespace lorvan
