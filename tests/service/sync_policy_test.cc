// The sync policy: its registry values, the maintenance thread's periodic
// sync of the logs written since the last one, the sync of every write of
// the kinds a host names, and the sync when the service is destroyed.
// Syncs are seen as file operations at the fault seam, which counts every
// file operation of the process.
#include "service/sync_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "extension/technology_extension.h"
#include "platform/file_faults.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "service/maintenance_thread.h"
#include "support/capture_sink.h"
#include "support/extension_list.h"
#include "support/registry_file.h"
#include "support/temp_dir.h"

namespace lorvan::test {
namespace {

TEST(SyncTimer, AnswersOncePerIntervalAcrossTheTickCountsWrap) {
  struct Step {
    uint32_t now;
    bool due;
  };
  struct Case {
    uint32_t interval;
    uint32_t start;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {1000, 0, {{999, false}, {1000, true}, {1999, false}, {2500, true}, {3000, false}}},
      {1000, 0xFFFFFF00u, {{0x000000E7u, false}, {0x000002E8u, true}}},
      {0, 0, {{0, false}, {1u << 31, false}, {0xFFFFFFFFu, false}}},
  };
  for (const Case& c : cases) {
    SyncTimer timer(c.interval, c.start);
    for (const Step& step : c.steps) {
      EXPECT_EQ(timer.Due(step.now), step.due)
          << "interval " << c.interval << " from " << c.start << " at " << step.now;
    }
  }
}

class SyncPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RegistryFromFile()) GTEST_SKIP() << "reads the real registry";
  }
  void TearDown() override {
    SetTickObserverForTesting(nullptr, nullptr);
    platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
  }

  std::unique_ptr<CLorvan> Open(const std::string& values) {
    registry_.reset();  // its destructor unsets the variable
    registry_ = std::make_unique<ScopedRegistryFile>(
        dir_.path("settings.reg"),
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Keldane\\PXA]\r\n"
        "\"DamperControlSleepMS\"=dword:00000001\r\n" +
            values);
    const std::string system = dir_.path("system.log");
    const std::string audit = dir_.path("audit.log");
    return std::make_unique<CLorvan>(system.c_str(), nullptr, nullptr, nullptr, audit.c_str(), 0);
  }

  // A map of one extension, "ext", in the test's folder.
  void CreateMap(CLorvan& service) {
    ExtensionList list({ExtensionDescription{"ext", 0, 0, "ext"}});
    ASSERT_EQ(service.CreateExtensionMap(&list, (dir_.dir() / "").string().c_str()), 0);
  }
  static int32_t AddExtension(CLorvan& service) {
    const uint8_t data[4] = {'d', 'a', 't', 'a'};
    return service.AddExtensionRecord("ext", 0, 0, 1, sizeof data, data);
  }

  static int32_t AddSystem(CLorvan& service) {
    return service.AddSystemRecord(1, 2, "source", 3, "message", nullptr, 0);
  }

  // File operations of `call`, counted from the seam.
  template <typename Call>
  static uint64_t OperationsOf(Call call) {
    platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
    call();
    return platform::FileOperationCountForTesting();
  }

  TempDir dir_;
  std::unique_ptr<ScopedRegistryFile> registry_;
};

TEST_F(SyncPolicy, ValuesAreReadAndReportedAndDefaultWhenMissingOrNotDwords) {
  struct Case {
    std::string values;
    uint32_t interval;
    uint32_t kinds;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"", 1000, 0, {}},
      {"\"SyncIntervalMS\"=dword:000000fa\r\n\"SyncEachWriteKinds\"=dword:"
       "00000011\r\n",
       250,
       0x11,
       {"SyncIntervalMS = 250\n", "SyncEachWriteKinds = 17\n"}},
      {"\"SyncIntervalMS\"=dword:00000000\r\n", 0, 0, {"SyncIntervalMS = 0\n"}},
      {"\"SyncIntervalMS\"=\"250\"\r\n\"SyncEachWriteKinds\"=hex:01,00,00,00,"
       "00\r\n",
       1000,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    CaptureSink sink;
    std::vector<std::string> got;
    {
      ScopedSink installed(&sink);
      auto service = Open(c.values);
      EXPECT_EQ(ServiceTestPeer(*service).Sync().interval_ms, c.interval);
      EXPECT_EQ(ServiceTestPeer(*service).Sync().each_write_kinds, c.kinds);
      for (const std::string& m : sink.messages()) {
        if (m.rfind("Sync", 0) == 0) got.push_back(m);
      }
    }
    EXPECT_EQ(got, c.messages);
  }
}

TEST_F(SyncPolicy, KindsNamedSyncEveryWriteAndOthersDoNot) {
  auto service = Open(
      "\"SyncIntervalMS\"=dword:"
      "00000000\r\n\"SyncEachWriteKinds\"=dword:00000001\r\n");
  ASSERT_EQ(AddSystem(*service),
            0);  // the first record has no older one to read
  const uint64_t synced = OperationsOf([&] { ASSERT_EQ(AddSystem(*service), 0); });
  service.reset();
  service = Open(
      "\"SyncIntervalMS\"=dword:00000000\r\n\"SyncEachWriteKinds\"="
      "dword:00000010\r\n");
  const uint64_t plain = OperationsOf([&] { ASSERT_EQ(AddSystem(*service), 0); });
  EXPECT_EQ(synced, plain + 1) << "one sync for the System write, none without its bit";
}

TEST_F(SyncPolicy, TheExtensionFilesBitSyncsEachEntryAndOtherBitsDoNot) {
  struct Case {
    const char* kinds;
    extension::EntrySync sync;
  };
  const Case cases[] = {{"00000020", extension::EntrySync::kEachEntry},
                        {"0000001f", extension::EntrySync::kPeriodic},
                        {nullptr, extension::EntrySync::kPeriodic}};
  uint64_t operations[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.kinds != nullptr ? c.kinds : "missing");
    auto service = Open(std::string("\"SyncIntervalMS\"=dword:00000000\r\n") +
                        (c.kinds != nullptr
                             ? std::string("\"SyncEachWriteKinds\"=dword:") + c.kinds + "\r\n"
                             : std::string()));
    CreateMap(*service);
    ITechnologyExtensionMap* map = nullptr;
    ITechnologyExtension* found = nullptr;
    ASSERT_EQ(service->GetExtensionMap(&map), 0);
    ASSERT_EQ(map->FindExtension("ext", &found), 0);
    auto* ext = static_cast<extension::CTechnologyExtension*>(found);
    ASSERT_NE(ext->log(), nullptr);
    EXPECT_EQ(ext->log()->entry_sync(), c.sync);
    ASSERT_EQ(AddExtension(*service), 0);
    operations[i] = OperationsOf([&] { ASSERT_EQ(AddExtension(*service), 0); });
  }
  EXPECT_EQ(operations[0], operations[2] + 1) << "one sync per entry with the bit";
  EXPECT_EQ(operations[1], operations[2]) << "the main logs' bits leave extension files alone";
}

TEST_F(SyncPolicy, WrittenExtensionFilesAreSyncedByTheMaintenanceThread) {
  auto service = Open("\"SyncIntervalMS\"=dword:00000014\r\n");  // 20 ms
  CreateMap(*service);
  using Clock = std::chrono::steady_clock;
  // Whatever creating the map left is synced first.
  auto settle = [&] {
    uint64_t seen = platform::FileOperationCountForTesting();
    auto quiet_since = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() - quiet_since < std::chrono::milliseconds(200) && Clock::now() < deadline) {
      const uint64_t now = platform::FileOperationCountForTesting();
      if (now != seen) {
        seen = now;
        quiet_since = Clock::now();
      }
      std::this_thread::yield();
    }
    return seen;
  };
  settle();
  platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
  ASSERT_EQ(AddExtension(*service), 0);
  const uint64_t written = platform::FileOperationCountForTesting();
  // One sync of the extension file, and nothing more while nothing is
  // written.
  EXPECT_EQ(settle(), written + 1);
}

TEST_F(SyncPolicy, WrittenLogsAreSyncedOncePerIntervalAndIdleOnesNot) {
  auto service = Open("\"SyncIntervalMS\"=dword:00000014\r\n");  // 20 ms
  struct Ticks {
    std::atomic<uint64_t> count{0};
  } ticks;
  SetTickObserverForTesting(
      [](void* context, CLorvan*, uint64_t) { static_cast<Ticks*>(context)->count++; }, &ticks);
  using Clock = std::chrono::steady_clock;
  // Waits for `ticks_more` ticks and at least `ms` of real time.
  auto wait_ticks = [&](uint64_t ticks_more, int ms) {
    const uint64_t until = ticks.count.load() + ticks_more;
    const auto earliest = Clock::now() + std::chrono::milliseconds(ms);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((ticks.count.load() < until || Clock::now() < earliest) && Clock::now() < deadline) {
      std::this_thread::yield();
    }
  };

  platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
  ASSERT_EQ(AddSystem(*service), 0);
  ASSERT_EQ(service->AddAuditRecord(1, 2, 3, 4, "m", "n", 0, 0, 0, 5, "n2", 6, "p1", 7, "p2", "n3",
                                    "n4", nullptr, "t", "n5", "n6", 8),
            0);
  const uint64_t written = platform::FileOperationCountForTesting();
  // Both logs are synced by a tick after the interval has passed: one sync
  // each, and nothing more while nothing is written.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (platform::FileOperationCountForTesting() < written + 2 && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(platform::FileOperationCountForTesting(), written + 2);
  wait_ticks(10, 100);
  EXPECT_EQ(platform::FileOperationCountForTesting(), written + 2) << "idle logs are not synced";
}

TEST_F(SyncPolicy, TheServiceSyncsWhatIsLeftWhenDestroyedUnlessSyncingIsOff) {
  for (const char* interval : {"0000ea60", "00000000"}) {  // a minute, never
    SCOPED_TRACE(interval);
    auto service = Open(std::string("\"SyncIntervalMS\"=dword:") + interval + "\r\n");
    ASSERT_EQ(AddSystem(*service), 0);
    const uint64_t at_close = OperationsOf([&] { service.reset(); });
    // Both logs count as written since the last sync: opening one may
    // mend it.
    EXPECT_EQ(at_close, std::string(interval) == "00000000" ? 0u : 2u);
  }
}

}  // namespace
}  // namespace lorvan::test
