// CEventDamper: folding, due and oldest emission, Peek, the tick clock.
#include "damper/ev_damper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/capture_sink.h"

namespace lorvan {
namespace {

using damper::CEventDamper;
using damper::DamperEntry;
using damper::FreeRecord;
using damper::NewRecord;

constexpr uint64_t kSecond = 10000000;

// Records are Audit records; code1 says which event, code2 which instance.
AuditRecord* MakeRecord(uint32_t event, uint32_t instance = 0) {
  auto* record = static_cast<AuditRecord*>(NewRecord(sizeof(AuditRecord)));
  record->code1 = event;
  record->code2 = instance;
  return record;
}

std::atomic<int> g_compare_calls{0};

int32_t SameEvent(const void* a, const void* b) {
  ++g_compare_calls;
  return static_cast<const AuditRecord*>(a)->code1 == static_cast<const AuditRecord*>(b)->code1;
}
int32_t NeverAlike(const void*, const void*) {
  ++g_compare_calls;
  return 0;
}
int32_t AlwaysAlike(const void*, const void*) { return 1; }
int32_t AlikeButNotOne(const void*, const void*) { return 2; }
int32_t AlikeMinusOne(const void*, const void*) { return -1; }

// Copies the record and shows the entry's times and count in spare fields.
void TestOutput(const DamperEntry* entry, void* buffer) {
  auto* out = static_cast<AuditRecord*>(buffer);
  std::memcpy(out, entry->record, sizeof(AuditRecord));
  out->value1 = entry->first_time;
  out->value2 = entry->last_time;
  out->value3 = entry->repeat_count;
}

class EvDamperTest : public ::testing::Test {
 protected:
  EvDamperTest() : damper_(sizeof(AuditRecord)) { g_compare_calls = 0; }

  // Submits a record; frees whatever comes back from a fold.
  int32_t Submit(uint32_t event, uint32_t instance = 0) {
    void* record = MakeRecord(event, instance);
    const int32_t result = damper_.Submit(record);
    if (result != 0) FreeRecord(record);
    return result;
  }

  void Configure(uint32_t window, uint32_t hold, CompareFunction compare = &SameEvent) {
    damper_.SetCompare(compare);
    damper_.SetOutput(&TestOutput);
    damper_.SetWindow(window);
    damper_.SetHold(hold);
    damper_.SetEnabled(1);
  }

  AuditRecord PeekAt(uint64_t position) {
    AuditRecord out{};
    EXPECT_EQ(damper_.Peek(position, &out), 0);
    return out;
  }

  test::FakeClock clock_;  // installed before the damper reads its base times
  CEventDamper damper_;
};

TEST_F(EvDamperTest, FreshDamperIsOffAndEmpty) {
  EXPECT_EQ(damper_.IsEnabled(), 0u);
  EXPECT_EQ(damper_.GetCount(), 0u);
  AuditRecord out{};
  EXPECT_EQ(damper_.EmitDue(&out), -102);
  EXPECT_EQ(damper_.SetEnabled(7), 0);
  EXPECT_EQ(damper_.IsEnabled(), 7u);  // stored unchanged
}

// The window test is (difference in 100 ns units) / 10^7 > window.
TEST_F(EvDamperTest, LikeRecordFoldsOnlyWithinWholeSecondsOfWindow) {
  struct Case {
    uint64_t gap_ms;
    int32_t expected;
  };
  const Case cases[] = {{0, 101}, {9000, 101}, {10000, 101}, {10900, 101}, {10999, 101},
                        {11000, 0}, {25000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    CEventDamper damper(sizeof(AuditRecord));
    damper.SetCompare(&SameEvent);
    damper.SetOutput(&TestOutput);
    damper.SetWindow(10);
    void* first = MakeRecord(1);
    ASSERT_EQ(damper.Submit(first), 0);
    clock_.AdvanceMs(c.gap_ms);
    void* second = MakeRecord(1);
    EXPECT_EQ(damper.Submit(second), c.expected);
    EXPECT_EQ(damper.GetCount(), c.expected == 101 ? 1u : 2u);
    if (c.expected == 101) FreeRecord(second);
    AuditRecord out{};
    while (damper.EmitOldest(&out) == 0) {
    }
    EXPECT_EQ(damper.GetCount(), 0u);
  }
}

TEST_F(EvDamperTest, FoldKeepsNewestRecordAndHandsBackTheHeldOne) {
  Configure(10, 60);
  void* first = MakeRecord(1, 100);
  ASSERT_EQ(damper_.Submit(first), 0);
  const uint64_t t0 = clock_.Now();
  clock_.AdvanceSeconds(3);
  void* second = MakeRecord(1, 200);
  ASSERT_EQ(damper_.Submit(second), 101);
  EXPECT_EQ(second, first);  // the caller now owns the earlier record
  FreeRecord(second);

  const AuditRecord held = PeekAt(1);
  EXPECT_EQ(held.code2, 200u);
  EXPECT_EQ(held.value1, t0);
  EXPECT_EQ(held.value2, t0 + 3 * kSecond);
  EXPECT_EQ(held.value3, 2u);
  EXPECT_EQ(damper_.GetCount(), 1u);  // Peek leaves it held
}

// Only the result 1 is a match; null compare or none means new entries.
TEST_F(EvDamperTest, CompareResultsOtherThanOneNeverFold) {
  struct Case {
    CompareFunction compare;
    uint64_t entries_after_five;
  };
  const Case cases[] = {{nullptr, 5}, {&NeverAlike, 5}, {&AlikeButNotOne, 5},
                        {&AlikeMinusOne, 5}, {&AlwaysAlike, 1}};
  for (const Case& c : cases) {
    CEventDamper damper(sizeof(AuditRecord));
    damper.SetCompare(c.compare);
    damper.SetOutput(&TestOutput);
    damper.SetWindow(10);
    for (uint32_t i = 0; i < 5; ++i) {
      void* record = MakeRecord(i);
      if (damper.Submit(record) != 0) FreeRecord(record);
    }
    EXPECT_EQ(damper.GetCount(), c.entries_after_five);
    AuditRecord out{};
    while (damper.EmitOldest(&out) == 0) {
    }
  }
}

TEST_F(EvDamperTest, HostIsAskedOnlyAboutEntriesInsideTheWindow) {
  Configure(10, 60, &NeverAlike);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Submit(i), 0);
  EXPECT_EQ(g_compare_calls, 0 + 1 + 2);
  g_compare_calls = 0;
  clock_.AdvanceSeconds(20);
  ASSERT_EQ(Submit(9), 0);
  EXPECT_EQ(g_compare_calls, 0);  // all three are outside the window
  ASSERT_EQ(Submit(10), 0);
  EXPECT_EQ(g_compare_calls, 1);  // only the one just made
}

TEST_F(EvDamperTest, NewestEntryIsTriedFirst) {
  Configure(10, 60, nullptr);
  ASSERT_EQ(Submit(1, 1), 0);
  ASSERT_EQ(Submit(1, 2), 0);
  damper_.SetCompare(&AlwaysAlike);
  ASSERT_EQ(Submit(1, 3), 101);
  EXPECT_EQ(PeekAt(1).code2, 1u);
  EXPECT_EQ(PeekAt(2).code2, 3u);
}

TEST_F(EvDamperTest, QuietEntryFallsDueAfterTheWindow) {
  Configure(10, 60);
  ASSERT_EQ(Submit(1), 0);
  AuditRecord out{};
  clock_.AdvanceSeconds(10);
  EXPECT_EQ(damper_.EmitDue(&out), -102);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(damper_.EmitDue(&out), 0);
  EXPECT_EQ(out.code1, 1u);
  EXPECT_EQ(out.value3, 1u);
  EXPECT_EQ(damper_.GetCount(), 0u);
  EXPECT_EQ(damper_.EmitDue(&out), -102);
}

TEST_F(EvDamperTest, RefreshedEntryLeavesOnceHeldLongerThanHoldTime) {
  Configure(10, 60);
  ASSERT_EQ(Submit(1), 0);
  const uint64_t t0 = clock_.Now();
  AuditRecord out{};
  for (int elapsed = 5; elapsed <= 60; elapsed += 5) {
    clock_.AdvanceSeconds(5);
    ASSERT_EQ(Submit(1), 101) << elapsed;
    ASSERT_EQ(damper_.EmitDue(&out), -102) << elapsed;
  }
  clock_.AdvanceSeconds(5);
  ASSERT_EQ(Submit(1), 101);
  ASSERT_EQ(damper_.EmitDue(&out), 0);
  EXPECT_EQ(out.value1, t0);
  EXPECT_EQ(out.value2, t0 + 65 * kSecond);
  EXPECT_EQ(out.value3, 14u);
}

TEST_F(EvDamperTest, EmitDueTakesTheFirstDueEntryInListOrder) {
  Configure(10, 600);
  ASSERT_EQ(Submit(1), 0);
  clock_.AdvanceSeconds(5);
  ASSERT_EQ(Submit(2), 0);
  clock_.AdvanceSeconds(7);  // entry 1 quiet 12 s, entry 2 quiet 7 s
  ASSERT_EQ(Submit(2), 101);
  AuditRecord out{};
  ASSERT_EQ(damper_.EmitDue(&out), 0);
  EXPECT_EQ(out.code1, 1u);
  EXPECT_EQ(damper_.EmitDue(&out), -102);
}

TEST_F(EvDamperTest, EmitOldestGoesByLastTimeAndKeepsTiesInOrder) {
  Configure(100, 600);
  ASSERT_EQ(Submit(1), 0);
  ASSERT_EQ(Submit(2), 0);
  ASSERT_EQ(Submit(3), 0);
  ASSERT_EQ(Submit(2), 101);  // same instant: a tie with 1 and 3
  clock_.AdvanceSeconds(1);
  ASSERT_EQ(Submit(4), 0);
  clock_.AdvanceSeconds(1);
  ASSERT_EQ(Submit(1), 101);  // 1 is now the most recent
  std::vector<uint32_t> order;
  AuditRecord out{};
  while (damper_.GetCount() != 0) {
    ASSERT_EQ(damper_.EmitOldest(&out), 0);
    order.push_back(out.code1);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 4, 1}));
  EXPECT_EQ(damper_.EmitOldest(&out), -102);  // empty
}

// Each held entry counts its whole record against the memory limit: a new
// entry that would pass it is refused (the caller keeps the record), while
// records alike to a held entry still fold.  Handing out an entry makes
// room again.
TEST_F(EvDamperTest, RecordMemoryLimitRefusesNewEntriesButNotFolds) {
  EXPECT_EQ(damper_.MemoryLimit(), damper::kDefaultMemoryLimit);
  EXPECT_EQ(damper::kDefaultMemoryLimit, 32u * 1024 * 1024);
  Configure(100, 600);
  damper_.SetMemoryLimit(3 * sizeof(AuditRecord) + sizeof(AuditRecord) / 2);
  for (uint32_t event = 1; event <= 3; ++event) ASSERT_EQ(Submit(event), 0);
  EXPECT_EQ(damper_.HeldMemory(), 3 * sizeof(AuditRecord));

  void* refused = MakeRecord(4);
  EXPECT_EQ(damper_.Submit(refused), damper::kOverMemoryLimit);
  EXPECT_EQ(static_cast<AuditRecord*>(refused)->code1, 4u) << "the caller keeps its record";
  EXPECT_EQ(damper_.GetCount(), 3u);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(Submit(1, 7), 101);
  EXPECT_EQ(Submit(2, 7), 101);

  // The entry with the oldest last time is 3; it leaves with its record.
  damper::DamperEntry oldest{};
  ASSERT_EQ(damper_.TakeOldest(&oldest), 0);
  EXPECT_EQ(static_cast<AuditRecord*>(oldest.record)->code1, 3u);
  EXPECT_EQ(oldest.repeat_count, 1u);
  FreeRecord(oldest.record);
  EXPECT_EQ(damper_.HeldMemory(), 2 * sizeof(AuditRecord));
  ASSERT_EQ(damper_.Submit(refused), 0);

  std::vector<uint32_t> order;
  while (damper_.TakeOldest(&oldest) == 0) {
    order.push_back(static_cast<AuditRecord*>(oldest.record)->code1);
    FreeRecord(oldest.record);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(damper_.HeldMemory(), 0u);
  EXPECT_EQ(damper_.TakeOldest(&oldest), -102);
}

TEST_F(EvDamperTest, WithoutOutputFunctionNothingLeaves) {
  damper_.SetCompare(&SameEvent);
  damper_.SetWindow(1);
  ASSERT_EQ(Submit(1), 0);
  clock_.AdvanceSeconds(5);
  test::CaptureSink sink;
  test::ScopedSink scoped(&sink);
  AuditRecord out{};
  EXPECT_EQ(damper_.EmitDue(&out), -101);
  EXPECT_EQ(damper_.EmitOldest(&out), -101);
  EXPECT_EQ(damper_.GetCount(), 1u);
  EXPECT_EQ(damper_.Peek(1, &out), -1);
  EXPECT_EQ(sink.messages(), std::vector<std::string>{"LORVAN: OutputFormat is not ready.\n"});
  // The destructor frees the entry that is left (checked by the sanitizers).
}

TEST_F(EvDamperTest, PeekOutsideTheListReportsNothing) {
  Configure(10, 60);
  ASSERT_EQ(Submit(1), 0);
  ASSERT_EQ(Submit(2), 0);
  test::CaptureSink sink;
  test::ScopedSink scoped(&sink);
  AuditRecord out{};
  EXPECT_EQ(damper_.Peek(0, &out), -1);
  EXPECT_EQ(damper_.Peek(3, &out), -1);
  EXPECT_EQ(damper_.Peek(UINT64_MAX, &out), -1);
  EXPECT_EQ(PeekAt(2).code1, 2u);
  EXPECT_TRUE(sink.messages().empty());
}

// The elapsed part of the tick clock is taken modulo 2^32 ms.
TEST(EvDamperClockTest, TickCountWrapIsHarmless) {
  test::FakeClock clock;
  clock.SetTicks(0xFFFFFFFFu - 999);  // 1 s before the tick count wraps
  CEventDamper damper(sizeof(AuditRecord));
  damper.SetOutput(&TestOutput);
  const uint64_t base = clock.Now();
  clock.AdvanceMs(2500);  // the tick count has wrapped to 1500
  void* record = MakeRecord(1);
  ASSERT_EQ(damper.Submit(record), 0);
  AuditRecord out{};
  ASSERT_EQ(damper.Peek(1, &out), 0);
  EXPECT_EQ(out.value1, base + 2500 * 10000);
  ASSERT_EQ(damper.EmitOldest(&out), 0);
}

TEST(EvDamperClockTest, AfterFortyNineDaysStampsRestartFromTheBase) {
  test::FakeClock clock;
  CEventDamper damper(sizeof(AuditRecord));
  damper.SetCompare(&SameEvent);
  damper.SetOutput(&TestOutput);
  damper.SetWindow(10);
  damper.SetHold(60);
  const uint64_t base = clock.Now();
  const uint64_t wrap_ms = uint64_t{1} << 32;

  clock.AdvanceMs(wrap_ms - 2000);  // 2 s before the elapsed part wraps
  void* before = MakeRecord(1, 1);
  ASSERT_EQ(damper.Submit(before), 0);

  clock.AdvanceMs(3000);  // elapsed part is now 1 s
  void* after = MakeRecord(1, 2);
  // The stamp of the entry made before lies "after" the clock: too old.
  ASSERT_EQ(damper.Submit(after), 0);
  AuditRecord out{};
  ASSERT_EQ(damper.Peek(2, &out), 0);
  EXPECT_EQ(out.value1, base + 1000 * 10000);

  // Against the system time the new entry is ~49.7 days old: due at once,
  // while the one made 3 s ago is not.
  ASSERT_EQ(damper.EmitDue(&out), 0);
  EXPECT_EQ(out.code2, 2u);
  EXPECT_EQ(damper.EmitDue(&out), -102);

  // Entries made from now on fold among themselves.
  void* third = MakeRecord(1, 3);
  ASSERT_EQ(damper.Submit(third), 0);
  void* fourth = MakeRecord(1, 4);
  ASSERT_EQ(damper.Submit(fourth), 101);
  FreeRecord(fourth);
  EXPECT_EQ(damper.GetCount(), 2u);
  ASSERT_EQ(damper.EmitDue(&out), 0);
  EXPECT_EQ(out.code2, 4u);
  EXPECT_EQ(out.value3, 2u);
  EXPECT_EQ(damper.GetCount(), 1u);  // the destructor frees the last one
}

// Submitters, a draining thread and readers at once: every submitted record
// is either folded (counted in an entry) or emitted; none is freed twice.
TEST(EvDamperConcurrencyTest, EveryRecordIsCountedOnce) {
  test::FakeClock clock;
  CEventDamper damper(sizeof(AuditRecord));
  damper.SetCompare(&SameEvent);
  damper.SetOutput(&TestOutput);
  damper.SetWindow(100);
  damper.SetHold(0);
  damper.SetEnabled(1);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> emitted_repeats{0};

  std::thread drainer([&] {
    AuditRecord out{};
    while (!done) {
      if (damper.EmitOldest(&out) == 0) emitted_repeats += out.value3;
      damper.Peek(1, &out);
    }
  });
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        void* record = MakeRecord(static_cast<uint32_t>(i % 7), static_cast<uint32_t>(t));
        const int32_t result = damper.Submit(record);
        ASSERT_TRUE(result == 0 || result == 101);
        if (result == 101) FreeRecord(record);
      }
    });
  }
  for (auto& s : submitters) s.join();
  done = true;
  drainer.join();
  AuditRecord out{};
  while (damper.EmitOldest(&out) == 0) emitted_repeats += out.value3;
  EXPECT_EQ(emitted_repeats, uint64_t{kThreads} * kPerThread);
}

}  // namespace
}  // namespace lorvan
