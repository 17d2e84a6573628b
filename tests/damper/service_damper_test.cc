// The dampers inside the log service: ConfigureDamper, FlushDamper, the
// maintenance thread's schedule and pause flag, and the drain at shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "service/maintenance_thread.h"
#include "service/thread_control.h"
#include "support/capture_sink.h"
#include "support/temp_dir.h"

namespace lorvan {
namespace {

using damper::FreeRecord;
using damper::NewRecord;

constexpr uint64_t kSecond = 10000000;

int32_t SameCode1(const void* a, const void* b) {
  // code1 sits at the same offset in every record kind.
  return static_cast<const SystemRecord*>(a)->code1 == static_cast<const SystemRecord*>(b)->code1;
}

SecurityRecord* NewSecurity(uint32_t code1, uint32_t code2, const char* message) {
  auto* r = static_cast<SecurityRecord*>(NewRecord(sizeof(SecurityRecord)));
  r->code1 = code1;
  r->code2 = code2;
  std::strcpy(r->message, message);
  r->first_time = 11;  // overwritten from the entry on output
  r->last_time = 12;
  r->repeat_count = 13;
  return r;
}

AuditRecord* NewAudit(uint32_t code1, uint32_t code2) {
  auto* r = static_cast<AuditRecord*>(NewRecord(sizeof(AuditRecord)));
  r->code1 = code1;
  r->code2 = code2;
  std::strcpy(r->message, "audit");
  return r;
}

TrafficRecord MakeTraffic(uint32_t code1, uint32_t code4) {
  TrafficRecord r{};
  r.code1 = code1;
  r.code4 = code4;
  std::strcpy(r.name, "traffic");
  return r;
}

// Offers a record to a damper the way a submission does; frees a fold's
// returned record.
int32_t Offer(damper::CEventDamper& d, void* record) {
  const int32_t result = d.Submit(record);
  if (result == 101) FreeRecord(record);
  return result;
}

void SetSleepInterval(CLorvan& service, uint32_t ms) {
  ThreadControlBlock& control = ServiceTestPeer(service).Control();
  CsectGuard guard(control.lock, "test", __LINE__);
  control.sleep_interval = ms;
}

int32_t PauseFlag(CLorvan& service) {
  ThreadControlBlock& control = ServiceTestPeer(service).Control();
  CsectGuard guard(control.lock, "test", __LINE__);
  return control.pause;
}

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class ServiceDamperTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(/*recreate=*/0); }
  void TearDown() override { Close(); }

  void Open(int32_t recreate) {
    lv_ = std::make_unique<CLorvan>(dir_.path("sys.log").c_str(), dir_.path("sec.log").c_str(),
                                    dir_.path("tra.log").c_str(), dir_.path("pkt.log").c_str(),
                                    dir_.path("aud.log").c_str(), recreate);
  }
  void Close() { lv_.reset(); }
  ServiceTestPeer peer() { return ServiceTestPeer(*lv_); }

  test::FakeClock clock_;  // outlives the service and its thread
  test::TempDir dir_;
  std::unique_ptr<CLorvan> lv_;
};

TEST_F(ServiceDamperTest, ConfigureDamperRefusesKindsWithoutDamper) {
  struct Case {
    uint32_t enable, kind;
  };
  const Case cases[] = {{1, 0}, {1, 3}, {1, 5}, {1, 9}, {1, 0xFFFFFFFFu},
                        {0, 0}, {0, 3}, {0, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(lv_->ConfigureDamper(c.enable, 60, 10, c.kind, c.enable ? &SameCode1 : nullptr),
              -103)
        << c.enable << " " << c.kind;
  }
  EXPECT_EQ(PauseFlag(*lv_), 1);  // nothing was switched on
  EXPECT_EQ(peer().EventDamper(kLvSecurity).IsEnabled(), 0u);
}

TEST_F(ServiceDamperTest, ConfigureDamperSwitchesOnAndOffAndClearsThePause) {
  EXPECT_EQ(PauseFlag(*lv_), 1);
  ASSERT_EQ(lv_->ConfigureDamper(5, 60, 10, kLvAudit, &SameCode1), 0);
  EXPECT_EQ(peer().EventDamper(kLvAudit).IsEnabled(), 5u);
  EXPECT_EQ(PauseFlag(*lv_), 0);

  ASSERT_EQ(Offer(peer().EventDamper(kLvAudit), NewAudit(1, 1)), 0);
  ASSERT_EQ(lv_->ConfigureDamper(0, 0, 0, kLvAudit, nullptr), 0);
  EXPECT_EQ(peer().EventDamper(kLvAudit).IsEnabled(), 0u);
  // Switched off, it keeps its entries, compare function and window.
  EXPECT_EQ(peer().EventDamper(kLvAudit).GetCount(), 1u);
  EXPECT_EQ(Offer(peer().EventDamper(kLvAudit), NewAudit(1, 2)), 101);
}

// The Security output fills first time, last time and repeat count from the
// entry; the Audit output copies the newest record unchanged.
TEST_F(ServiceDamperTest, OutputFunctionsShowTheNewestRecord) {
  ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kLvSecurity, &SameCode1), 0);
  ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kLvAudit, &SameCode1), 0);
  const uint64_t t0 = clock_.Now();
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(7, 1, "first")), 0);
  ASSERT_EQ(Offer(peer().EventDamper(kLvAudit), NewAudit(7, 1)), 0);
  clock_.AdvanceSeconds(2);
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(7, 2, "second")), 101);
  ASSERT_EQ(Offer(peer().EventDamper(kLvAudit), NewAudit(7, 2)), 101);

  auto security = std::make_unique<SecurityRecord>();
  ASSERT_EQ(peer().EventDamper(kLvSecurity).Peek(1, security.get()), 0);
  EXPECT_EQ(security->code2, 2u);
  EXPECT_STREQ(security->message, "second");
  EXPECT_EQ(security->first_time, t0);
  EXPECT_EQ(security->last_time, t0 + 2 * kSecond);
  EXPECT_EQ(security->repeat_count, 2u);

  auto expected = std::unique_ptr<AuditRecord>(NewAudit(7, 2));
  AuditRecord audit{};
  ASSERT_EQ(peer().EventDamper(kLvAudit).Peek(1, &audit), 0);
  EXPECT_EQ(std::memcmp(&audit, expected.get(), sizeof audit), 0);
  lv_->FlushDamper(kLvSecurity);
  lv_->FlushDamper(kLvAudit);
}

TEST_F(ServiceDamperTest, FlushDamperEmptiesTheDampedKindsOnly) {
  for (uint32_t kind : {kLvSecurity, kLvTraffic, kLvAudit}) {
    ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kind, &SameCode1), 0);
  }
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(i, 0, "s")), 0);
  for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(Offer(peer().EventDamper(kLvAudit), NewAudit(i, 0)), 0);
  for (uint32_t i = 0; i < 10; ++i) {
    TrafficRecord r = MakeTraffic(i, i);
    void* p = &r;
    ASSERT_EQ(peer().TrafficDamper().Submit(p), 0);
  }
  for (uint32_t kind : {0u, 3u, 5u, 9u}) lv_->FlushDamper(kind);
  EXPECT_EQ(peer().EventDamper(kLvSecurity).GetCount(), 3u);

  lv_->FlushDamper(kLvSecurity);
  lv_->FlushDamper(kLvAudit);
  lv_->FlushDamper(kLvTraffic);
  EXPECT_EQ(peer().EventDamper(kLvSecurity).GetCount(), 0u);
  EXPECT_EQ(peer().EventDamper(kLvAudit).GetCount(), 0u);
  EXPECT_EQ(peer().TrafficDamper().GetCount(), 0u);
  EXPECT_EQ(lv_->GetRecordCount(kLvSecurity), 3u);
  EXPECT_EQ(lv_->GetRecordCount(kLvAudit), 2u);
  EXPECT_EQ(lv_->GetRecordCount(kLvTraffic), 10u);
  TrafficRecord back{};
  for (uint64_t n = 1; n <= 10; ++n) {
    ASSERT_EQ(lv_->ReadTrafficRecord(n, &back), 0);
    EXPECT_EQ(back.code4, n - 1);  // written in insertion order
  }
}

TEST_F(ServiceDamperTest, TotalRecordCountIncludesHeldEntries) {
  ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kLvSecurity, &SameCode1), 0);
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(1, 0, "a")), 0);
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(2, 0, "b")), 0);
  EXPECT_EQ(lv_->GetTotalRecordCount(kLvSecurity), lv_->GetRecordCount(kLvSecurity) + 2);
  EXPECT_EQ(lv_->GetTotalRecordCount(kLvSystem), lv_->GetRecordCount(kLvSystem));
  EXPECT_EQ(lv_->GetTotalRecordCount(9), 0u);
}

// Above 10,000 held Traffic records the next submission writes them all out
// before it offers its own record.
TEST_F(ServiceDamperTest, MoreThanTenThousandHeldTrafficRecordsForceAFlush) {
  ASSERT_EQ(lv_->ConfigureDamper(1, 3600, 3600, kLvTraffic, nullptr), 0);  // nothing folds
  auto submit = [&](uint32_t i) {
    return lv_->AddTrafficRecord(i, 0, 0, "n", i, 0, 0, 0, 0, 0, "p", 0, 0, 0, "t", nullptr,
                                 nullptr, nullptr, "", "", "");
  };
  for (uint32_t i = 0; i < 10001; ++i) ASSERT_EQ(submit(i), 0);
  ASSERT_EQ(peer().TrafficDamper().GetCount(), 10001u);
  test::CaptureSink sink;
  test::ScopedSink scoped(&sink);
  ASSERT_EQ(submit(10001), 0);
  EXPECT_EQ(peer().TrafficDamper().GetCount(), 1u);
  EXPECT_TRUE(sink.Received("***** lorvan: flush max size 10000 , new size 0\n"));
  uint64_t last = 0;
  ASSERT_EQ(lv_->GetFirstRecordNumber(kLvTraffic, &last), 0);
  EXPECT_EQ(last + lv_->GetRecordCount(kLvTraffic) - 1, 10001u);  // every one was written
}

// A Security or Audit damper whose record memory is full writes its oldest
// entries out before it takes a new one - down to half its limit - and says
// so once; records alike to a held entry still fold; nothing is lost.
TEST_F(ServiceDamperTest, FullEventDamperWritesItsOldestEntriesOutEarly) {
  struct Kind {
    uint32_t kind;
    damper::CEventDamper& damper;
    size_t record_size;
  } kinds[] = {{kLvSecurity, peer().EventDamper(kLvSecurity), sizeof(SecurityRecord)},
               {kLvAudit, peer().EventDamper(kLvAudit), sizeof(AuditRecord)}};
  auto submit = [&](uint32_t kind, uint32_t event) {
    if (kind == kLvSecurity) {
      return lv_->AddSecurityRecord(event, 0, "event", 0, 0, "", 0, 0, 0, 0, 0, 0, "", nullptr, 0,
                                    nullptr, nullptr, "", "", "", 0);
    }
    return lv_->AddAuditRecord(event, 0, 0, 0, "event", "", 0, 0, 0, 0, "", 0, "", 0, "", "", "",
                               nullptr, "", "", "", 0);
  };
  test::CaptureSink sink;
  test::ScopedSink scoped(&sink);
  for (const Kind& k : kinds) {
    SCOPED_TRACE("kind " + std::to_string(k.kind));
    ASSERT_EQ(lv_->ConfigureDamper(1, 3600, 3600, k.kind, &SameCode1), 0);
    k.damper.SetMemoryLimit(4 * k.record_size);
    for (uint32_t event = 0; event < 10; ++event) {
      ASSERT_EQ(submit(k.kind, event), 0);
      if (event == 1) {
        ASSERT_EQ(submit(k.kind, 1), 0);  // folds into the held entry
      }
      ASSERT_LE(k.damper.GetCount(), 4u);
      ASSERT_LE(k.damper.HeldMemory(), 4 * k.record_size);
    }
    // Entries 0 and 1 went out for 4, 2 and 3 for 6, 4 and 5 for 8.
    EXPECT_EQ(lv_->GetRecordCount(k.kind), 6u);
    EXPECT_EQ(k.damper.GetCount(), 4u);
  }
  const std::vector<std::string> messages = sink.messages();
  for (uint32_t kind : {kLvSecurity, kLvAudit}) {
    const size_t limit = 4 * (kind == kLvSecurity ? sizeof(SecurityRecord) : sizeof(AuditRecord));
    const std::string line = "***** lorvan: flush max memory " + std::to_string(limit) + " , kind " +
                             std::to_string(kind) + " , new size 2\n";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 3) << line;
  }
  Close();  // the rest is written at shutdown

  Open(0);
  for (uint32_t kind : {kLvSecurity, kLvAudit}) {
    EXPECT_EQ(peer().Header(kind).last_record_number, 10u) << "every event is written once";
  }
  auto security = std::make_unique<SecurityRecord>();
  ASSERT_EQ(lv_->ReadSecurityRecord(2, security.get()), 0);
  EXPECT_EQ(security->code1, 1u);
  EXPECT_EQ(security->repeat_count, 2u);
}

// The resident size of the process, where the system tells it; 0 elsewhere.
uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr uint32_t kBurst = 20000;  // slower builds; the memory is not what they measure
constexpr bool kMeasureMemory = false;
#else
constexpr uint32_t kBurst = 100000;
constexpr bool kMeasureMemory = true;
#endif

// A burst of distinct Security events - what a scan or an attack produces -
// with damping on: the damper's memory stays bounded, every event is
// written, and alike events still fold.
TEST_F(ServiceDamperTest, BurstOfDistinctSecurityEventsKeepsMemoryBounded) {
  ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kLvSecurity, &SameCode1), 0);
  const uint64_t before = ResidentBytes();
  uint64_t peak = before;
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < kBurst; ++i) {
    // Every tenth event repeats the one before it, which is held.
    const uint32_t event = i % 10 == 9 ? distinct - 1 : distinct++;
    ASSERT_EQ(lv_->AddSecurityRecord(event, 0, "port scan", 0, 0, "", 0, 0, 0, 0, 0, 0, "",
                                     nullptr, 0, nullptr, nullptr, "", "", "", 0),
              0);
    if (i % 1000 == 0) {
      ASSERT_LE(peer().EventDamper(kLvSecurity).HeldMemory(), damper::kDefaultMemoryLimit);
      peak = std::max(peak, ResidentBytes());
    }
  }
  if (kMeasureMemory && before != 0) {
    EXPECT_LT(peak - before, uint64_t{100} * 1024 * 1024) << "resident before: " << before;
  }
  Close();

  Open(0);
  EXPECT_EQ(peer().Header(kLvSecurity).last_record_number, distinct);
  // The live records at the end of the log: each repeated event shows its
  // fold, the others were seen once.
  uint64_t first = 0;
  ASSERT_EQ(lv_->GetFirstRecordNumber(kLvSecurity, &first), 0);
  auto record = std::make_unique<SecurityRecord>();
  for (uint64_t n = first; n < first + 100; ++n) {
    ASSERT_EQ(lv_->ReadSecurityRecord(n, record.get()), 0);
    EXPECT_EQ(record->repeat_count, record->code1 % 9 == 8 ? 2u : 1u) << "event " << record->code1;
  }
}

// ---- the maintenance thread -----------------------------------------------

TEST_F(ServiceDamperTest, PacketQueueIsFlushedWhileDamperDrainIsPaused) {
  ASSERT_EQ(PauseFlag(*lv_), 1);
  ASSERT_EQ(lv_->AddPacketRecord(1, 2, 3, "pkt", 0, 0, 0, "", "", nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_TRUE(WaitFor([&] { return lv_->GetRecordCount(kLvPacket) == 1; }));
}

// A script the thread runs at the end of chosen ticks, recording the
// Security damper's count after every tick up to kTicks.
struct Script {
  static constexpr uint64_t kTicks = 400;
  uint64_t submit_at = 0;
  uint64_t pause_at = 0;
  uint64_t resume_at = 0;
  test::FakeClock* clock = nullptr;
  std::atomic<uint64_t> last_tick{0};
  std::atomic<uint64_t> counts[kTicks + 1] = {};
  std::atomic<uint64_t> first_seen{0};

  static void OnTick(void* context, CLorvan* owner, uint64_t tick) {
    auto* s = static_cast<Script*>(context);
    if (s->first_seen == 0) s->first_seen = tick;
    if (tick == s->submit_at) {
      Offer(ServiceTestPeer(*owner).EventDamper(kLvSecurity), NewSecurity(1, 0, "held"));
      s->clock->AdvanceSeconds(100);  // due from now on
    }
    if (tick == s->pause_at) SetPauseFlag(ServiceTestPeer(*owner).Control(), 1);
    if (tick == s->resume_at) SetPauseFlag(ServiceTestPeer(*owner).Control(), 0);
    if (tick <= kTicks) s->counts[tick] = ServiceTestPeer(*owner).EventDamper(kLvSecurity).GetCount();
    s->last_tick = tick;
  }
};

class ThreadScheduleTest : public ServiceDamperTest {
 protected:
  void SetUp() override {}  // each test opens after installing its script
  void TearDown() override {
    Close();
    SetTickObserverForTesting(nullptr, nullptr);
  }
  // The script outlives the thread: the fixture ends the service first.
  Script script_;

  void Start(Script* script) {
    script->clock = &clock_;
    SetTickObserverForTesting(&Script::OnTick, script);
    Open(0);
    ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kLvSecurity, &SameCode1), 0);
    SetSleepInterval(*lv_, 0);
    ASSERT_TRUE(WaitFor([&] { return script->last_tick >= Script::kTicks; }));
    ASSERT_LT(script->first_seen.load(), 5u);
  }
};

TEST_F(ThreadScheduleTest, DueEntriesAreDrainedOnEvery51stTick) {
  Script& script = script_;
  script.submit_at = 60;  // due at once; the next drain is tick 102
  Start(&script);
  for (uint64_t t = 60; t <= 101; ++t) ASSERT_EQ(script.counts[t], 1u) << t;
  EXPECT_EQ(script.counts[102], 0u);
}

TEST_F(ThreadScheduleTest, PauseFlagHoldsEntriesUntilCleared) {
  Script& script = script_;
  script.pause_at = 10;    // drains of ticks 51, 102, 153 are skipped
  script.submit_at = 20;
  script.resume_at = 190;  // seen at the end of tick 190: tick 204 drains
  Start(&script);
  for (uint64_t t = 20; t <= 203; ++t) ASSERT_EQ(script.counts[t], 1u) << t;
  EXPECT_EQ(script.counts[204], 0u);
}

TEST_F(ThreadScheduleTest, SwitchedOffDamperIsDrainedWhetherDueOrNot) {
  Script& script = script_;
  Start(&script);
  ASSERT_EQ(lv_->ConfigureDamper(0, 0, 0, kLvSecurity, nullptr), 0);
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(1, 0, "fresh")), 0);  // not due
  EXPECT_TRUE(WaitFor([&] { return peer().EventDamper(kLvSecurity).GetCount() == 0; }));
}

TEST_F(ThreadScheduleTest, TrafficRecordsLeaveOnceTheirWindowHasPassed) {
  Script& script = script_;
  Start(&script);
  ASSERT_EQ(lv_->ConfigureDamper(1, 60, 10, kLvTraffic, &SameCode1), 0);
  // A pass that began before the switch may still drain everything held;
  // the record goes in once a whole pass has seen the damper on.
  const uint64_t configured = script.last_tick;
  ASSERT_TRUE(WaitFor([&] { return script.last_tick > configured + 1; }));
  TrafficRecord r = MakeTraffic(1, 1);
  void* p = &r;
  ASSERT_EQ(peer().TrafficDamper().Submit(p), 0);
  // The thread refreshes the damper clock on each pass; at real speed with a
  // frozen fake clock the record stays.
  const uint64_t seen = script.last_tick;
  ASSERT_TRUE(WaitFor([&] { return script.last_tick > seen + 120; }));
  EXPECT_EQ(peer().TrafficDamper().GetCount(), 1u);
  clock_.AdvanceSeconds(11);
  EXPECT_TRUE(WaitFor([&] { return peer().TrafficDamper().GetCount() == 0; }));
}

// ---- shutdown ---------------------------------------------------------------

TEST_F(ServiceDamperTest, StopWritesEverythingHeldAndQueued) {
  for (uint32_t kind : {kLvSecurity, kLvTraffic, kLvAudit}) {
    ASSERT_EQ(lv_->ConfigureDamper(1, 600, 100, kind, &SameCode1), 0);
  }
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(1, 0, "a")), 0);
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(1, 1, "a2")), 101);
  ASSERT_EQ(Offer(peer().EventDamper(kLvSecurity), NewSecurity(2, 0, "b")), 0);
  ASSERT_EQ(Offer(peer().EventDamper(kLvAudit), NewAudit(1, 0)), 0);
  for (uint32_t i = 0; i < 6; ++i) {
    TrafficRecord r = MakeTraffic(i, i);
    void* p = &r;
    ASSERT_EQ(peer().TrafficDamper().Submit(p), 0);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(lv_->AddPacketRecord(i, 0, 0, "pkt", 0, 0, 0, "", "", nullptr, nullptr, 0, 0, 0), 0);
  }
  Close();  // the thread's final drain writes all of it

  Open(0);
  EXPECT_EQ(lv_->GetRecordCount(kLvSecurity), 2u);
  EXPECT_EQ(lv_->GetRecordCount(kLvAudit), 1u);
  EXPECT_EQ(lv_->GetRecordCount(kLvTraffic), 6u);
  EXPECT_EQ(lv_->GetRecordCount(kLvPacket), 3u);
  auto security = std::make_unique<SecurityRecord>();
  ASSERT_EQ(lv_->ReadSecurityRecord(1, security.get()), 0);
  EXPECT_STREQ(security->message, "a2");
  EXPECT_EQ(security->repeat_count, 2u);
}

// A Traffic write that fails during the drain re-creates the file when the
// recreate flag is set, and the same record goes into the fresh file.
TEST_F(ServiceDamperTest, RecreateFlagRecreatesTrafficFileWhenDrainWriteFails) {
  Close();
  Open(/*recreate=*/1);
  ASSERT_EQ(lv_->ConfigureDamper(1, 600, 100, kLvTraffic, &SameCode1), 0);
  TrafficRecord r = MakeTraffic(42, 7);
  void* p = &r;
  ASSERT_EQ(peer().TrafficDamper().Submit(p), 0);
  ServiceTestPeer(*lv_).CloseFile(kLvTraffic);  // writes now fail: no open file
  Close();

  Open(0);
  ASSERT_EQ(lv_->GetRecordCount(kLvTraffic), 1u);
  TrafficRecord back{};
  ASSERT_EQ(lv_->ReadTrafficRecord(1, &back), 0);
  EXPECT_EQ(back.code1, 42u);
  EXPECT_EQ(back.code4, 7u);
}

// The public submissions of the three damped kinds, each with code1 `tag`.
int32_t SubmitDamped(ILorvan& lv, uint32_t kind, uint32_t tag) {
  switch (kind) {
    case kLvSecurity:
      return lv.AddSecurityRecordV4(tag, 0, "message", 0, 0, "name", 0, 0, 0, 0, 0, 0, "path",
                                    nullptr, 0, nullptr, nullptr, "a", "b", "c", 2, nullptr, 0, 2,
                                    nullptr, 0, 0, "d", 0, "e", "f", "g", 0);
    case kLvTraffic:
      return lv.AddTrafficRecordV2(tag, 0, 0, "name", 0, 0, 0, 0, 0, 0, "path", 0, 0, 0, "a",
                                   nullptr, nullptr, nullptr, "b", "c", "d", 2, nullptr, 2,
                                   nullptr);
    default:
      return lv.AddAuditRecord(tag, 0, 0, 0, "message", "n1", 0, 0, 0, 0, "n2", 0, "p1", 0, "p2",
                               "n3", "n4", nullptr, "text", "n5", "n6", 0);
  }
}

// A damped kind without a file refuses a submission as an undamped one
// does, with or without the recreate flag, and its damper holds nothing
// that a flush could later lose.  With a file the same submission is held.
TEST(DampedKindWithoutFile, IsRefusedAsAnUndampedSubmission) {
  for (const int32_t recreate : {0, 1}) {
    for (const bool with_files : {false, true}) {
      SCOPED_TRACE(std::string(with_files ? "files" : "no paths") + ", recreate " +
                   std::to_string(recreate));
      test::TempDir dir;
      auto path = [&](const char* name) { return with_files ? dir.path(name) : std::string(); };
      CLorvan lv(dir.path("sys.log").c_str(), path("sec.log").c_str(), path("tra.log").c_str(),
                 dir.path("pkt.log").c_str(), path("aud.log").c_str(), recreate);
      for (const uint32_t kind : {kLvSecurity, kLvTraffic, kLvAudit}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        const int32_t undamped = SubmitDamped(lv, kind, 1);
        EXPECT_EQ(undamped, with_files ? kLvOk : kLvNoFile);
        ASSERT_EQ(lv.ConfigureDamper(1, 3600, 3600, kind, &SameCode1), kLvOk);
        EXPECT_EQ(SubmitDamped(lv, kind, 2), undamped);
        EXPECT_EQ(lv.GetTotalRecordCount(kind) - lv.GetRecordCount(kind), with_files ? 1u : 0u)
            << "held in the damper";
        lv.FlushDamper(kind);
        EXPECT_EQ(lv.GetRecordCount(kind), with_files ? 2u : 0u);
      }
    }
  }
}

// A held record whose write fails is lost; the sink hears of it once until
// a write of that kind succeeds again.
TEST_F(ServiceDamperTest, HeldRecordsThatCannotBeWrittenAreReportedOnce) {
  test::CaptureSink sink;
  test::ScopedSink installed(&sink);
  ASSERT_EQ(lv_->ConfigureDamper(1, 3600, 3600, kLvSecurity, &SameCode1), kLvOk);
  for (uint32_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(SubmitDamped(*lv_, kLvSecurity, tag), kLvOk);
  ASSERT_EQ(peer().EventDamper(kLvSecurity).GetCount(), 3u);
  ServiceTestPeer peer(*lv_);
  std::unique_ptr<platform::File> kept = peer.TakeFile(kLvSecurity);  // writes now fail
  lv_->FlushDamper(kLvSecurity);
  EXPECT_EQ(peer.EventDamper(kLvSecurity).GetCount(), 0u);
  const std::string lost = "err: failed to write a held record of kind 1, result -108\n";
  auto times_told = [&] {
    const auto messages = sink.messages();
    return std::count(messages.begin(), messages.end(), lost);
  };
  EXPECT_EQ(times_told(), 1);

  // Once a held record is written again, the next loss is told again.
  peer.GiveBackFile(kLvSecurity, std::move(kept));
  ASSERT_EQ(SubmitDamped(*lv_, kLvSecurity, 4), kLvOk);
  lv_->FlushDamper(kLvSecurity);
  EXPECT_EQ(lv_->GetRecordCount(kLvSecurity), 1u);
  ASSERT_EQ(SubmitDamped(*lv_, kLvSecurity, 5), kLvOk);
  kept = peer.TakeFile(kLvSecurity);
  lv_->FlushDamper(kLvSecurity);
  EXPECT_EQ(times_told(), 2);
  peer.GiveBackFile(kLvSecurity, std::move(kept));
}

}  // namespace
}  // namespace lorvan
