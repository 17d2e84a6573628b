// CTraEventDamper: buckets, folding into the held record, Collect, Peek.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "damper/ev_damper.h"
#include "support/fake_clock.h"

namespace lorvan {
namespace {

using damper::CTraEventDamper;
using damper::DamperEntry;

constexpr uint64_t kSecond = 10000000;

std::atomic<int> g_calls{0};

// Alike when code4 matches; counts its calls.
int32_t SameCode4(const void* held, const void* fresh) {
  ++g_calls;
  return static_cast<const TrafficRecord*>(held)->code4 ==
                 static_cast<const TrafficRecord*>(fresh)->code4
             ? 7  // any non-zero value is a match here
             : 0;
}
int32_t NeverAlike(const void*, const void*) {
  ++g_calls;
  return 0;
}

void CopyTraffic(const DamperEntry* entry, void* buffer) {
  std::memcpy(buffer, entry->record, sizeof(TrafficRecord));
}

TrafficRecord Record(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c6, uint32_t c4 = 0) {
  TrafficRecord r{};
  r.code1 = c1;
  r.code2 = c2;
  r.code3 = c3;
  r.code6 = c6;
  r.code4 = c4;
  return r;
}

class TraDamperTest : public ::testing::Test {
 protected:
  TraDamperTest() { g_calls = 0; }

  void Configure(uint32_t window, CompareFunction compare = &SameCode4) {
    damper_.SetCompare(compare);
    damper_.SetOutput(&CopyTraffic);
    damper_.SetWindow(window);
    damper_.SetEnabled(1);
  }

  int32_t Submit(TrafficRecord record) {
    void* pointer = &record;
    return damper_.Submit(pointer);
  }

  // Moves the clocks on and refreshes the damper clock, as a thread pass does.
  void Pass(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    damper_.RefreshClock();
  }

  std::vector<TrafficRecord> CollectAll(int32_t due_only) {
    std::vector<TrafficRecord> out;
    TrafficRecord batch[4];
    for (;;) {
      uint32_t n = 4;
      const int32_t r = damper_.Collect(batch, &n, due_only);
      if (r != 0 && r != 1) break;
      out.insert(out.end(), batch, batch + n);
    }
    return out;
  }

  test::FakeClock clock_;
  CTraEventDamper damper_;
};

// The bucket is the wrapped 32-bit sum of codes 1, 2, 3 and 6 modulo 1013;
// only records of the same bucket are compared.
TEST_F(TraDamperTest, OnlyRecordsOfOneBucketAreCompared) {
  struct Case {
    TrafficRecord second;
    int calls;
  };
  const TrafficRecord first = Record(1, 2, 3, 4);  // sum 10
  const Case cases[] = {
      {Record(4, 3, 2, 1), 1},                // same sum
      {Record(1, 2, 3, 4 + 1013), 1},         // sum 1023 = 10 + 1013
      {Record(0xFFFFFFFFu, 11, 0, 0), 1},     // wraps to 10
      {Record(1, 2, 3, 5), 0},                // sum 11
      {Record(1, 2, 3, 4 + 2 * 1013 + 1), 0}, // next bucket
      {Record(1, 2, 3, 0, 4), 0},             // code 4 is not part of the key
  };
  for (const Case& c : cases) {
    CTraEventDamper damper;
    damper.SetCompare(&NeverAlike);
    damper.SetWindow(10);
    TrafficRecord a = first;
    TrafficRecord b = c.second;
    void* pa = &a;
    void* pb = &b;
    ASSERT_EQ(damper.Submit(pa), 0);
    g_calls = 0;
    ASSERT_EQ(damper.Submit(pb), 0);
    EXPECT_EQ(g_calls, c.calls) << b.code1 << " " << b.code6;
    EXPECT_EQ(damper.GetCount(), 2u);
  }
}

TEST_F(TraDamperTest, SameKeyFoldsOnlyWhenTheHostSaysSo) {
  Configure(10);
  ASSERT_EQ(Submit(Record(1, 2, 3, 4, 50)), 0);
  EXPECT_EQ(Submit(Record(1, 2, 3, 4, 51)), 0);    // same bucket, not alike
  EXPECT_EQ(Submit(Record(4, 3, 2, 1, 50)), 101);  // other codes, alike by host
  EXPECT_EQ(damper_.GetCount(), 2u);
}

TEST_F(TraDamperTest, RecordBeforeCompareFunctionIsAlwaysNew) {
  damper_.SetOutput(&CopyTraffic);
  damper_.SetWindow(10);
  ASSERT_EQ(Submit(Record(1, 1, 1, 1)), 0);
  ASSERT_EQ(Submit(Record(1, 1, 1, 1)), 0);
  EXPECT_EQ(damper_.GetCount(), 2u);
}

TEST_F(TraDamperTest, FoldCountsIntoTheFirstRecordOfItsKind) {
  Configure(10);
  const uint64_t t0 = clock_.Now();  // the clock set at creation
  TrafficRecord first = Record(1, 2, 3, 4, 9);
  std::strcpy(first.name, "first");
  void* pointer = &first;
  ASSERT_EQ(damper_.Submit(pointer), 0);
  EXPECT_EQ(pointer, &first);  // the caller keeps its record
  EXPECT_EQ(first.first_time, t0);
  EXPECT_EQ(first.repeat_count, 1u);

  Pass(4);
  TrafficRecord second = Record(1, 2, 3, 4, 9);
  std::strcpy(second.name, "second");
  ASSERT_EQ(Submit(second), 101);
  Pass(3);
  ASSERT_EQ(Submit(second), 101);

  TrafficRecord held{};
  ASSERT_EQ(damper_.Peek(1, &held), 0);
  EXPECT_STREQ(held.name, "first");
  EXPECT_EQ(held.first_time, t0);
  EXPECT_EQ(held.last_time, t0 + 7 * kSecond);
  EXPECT_EQ(held.repeat_count, 3u);
}

TEST_F(TraDamperTest, DueOnlyCollectionWaitsUntilTheWindowHasPassed) {
  Configure(30);
  const uint64_t t0 = clock_.Now();
  ASSERT_EQ(Submit(Record(1, 0, 0, 0, 1)), 0);
  Pass(20);
  ASSERT_EQ(Submit(Record(1, 0, 0, 0, 1)), 101);
  ASSERT_EQ(Submit(Record(2, 0, 0, 0, 2)), 0);  // held since t0 + 20
  Pass(10);  // 30 s: not more than the window
  TrafficRecord batch[4];
  uint32_t n = 4;
  EXPECT_EQ(damper_.Collect(batch, &n, 1), -102);
  EXPECT_EQ(n, 4u);
  Pass(1);
  ASSERT_EQ(damper_.Collect(batch, &n, 1), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(batch[0].code1, 1u);
  EXPECT_EQ(batch[0].repeat_count, 2u);
  EXPECT_EQ(batch[0].first_time, t0);
  EXPECT_EQ(batch[0].last_time, t0 + 20 * kSecond);
  EXPECT_EQ(damper_.GetCount(), 1u);
  n = 4;
  EXPECT_EQ(damper_.Collect(batch, &n, 1), -102);
  EXPECT_EQ(damper_.Collect(batch, &n, 0), 1);  // "all" ignores the window
  EXPECT_EQ(damper_.GetCount(), 0u);
}

TEST_F(TraDamperTest, CollectDeliversInBatchesInInsertionOrder) {
  Configure(10, &NeverAlike);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(Submit(Record(i * 1013, 0, 0, 0, i)), 0);
  TrafficRecord batch[4];
  std::vector<uint32_t> seen;
  const int32_t expected[] = {0, 0, 1};
  const uint32_t sizes[] = {4, 4, 2};
  for (int call = 0; call < 3; ++call) {
    uint32_t n = 4;
    ASSERT_EQ(damper_.Collect(batch, &n, 0), expected[call]);
    ASSERT_EQ(n, sizes[call]);
    for (uint32_t i = 0; i < n; ++i) seen.push_back(batch[i].code4);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  uint32_t n = 4;
  EXPECT_EQ(damper_.Collect(batch, &n, 0), -102);
  EXPECT_EQ(n, 4u);
}

TEST_F(TraDamperTest, CollectBeforeConfigurationRefuses) {
  ASSERT_EQ(Submit(Record(1, 1, 1, 1)), 0);
  TrafficRecord batch[4];
  uint32_t n = 4;
  EXPECT_EQ(damper_.Collect(batch, &n, 0), -101);
  EXPECT_EQ(damper_.GetCount(), 1u);  // freed by the destructor
}

TEST_F(TraDamperTest, TooOldLikeRecordStartsAnotherHeldRecord) {
  Configure(60);
  ASSERT_EQ(Submit(Record(5, 5, 5, 5, 1)), 0);
  Pass(20);
  damper_.SetWindow(10);
  ASSERT_EQ(Submit(Record(5, 5, 5, 5, 1)), 0);  // the held one is 20 s old
  Pass(1);
  // The oldest like record is found first, and it is still too old.
  ASSERT_EQ(Submit(Record(5, 5, 5, 5, 1)), 0);
  EXPECT_EQ(damper_.GetCount(), 3u);
  const auto all = CollectAll(0);
  ASSERT_EQ(all.size(), 3u);
  for (const auto& r : all) EXPECT_EQ(r.repeat_count, 1u);
}

TEST_F(TraDamperTest, PeekWalksInInsertionOrder) {
  Configure(10, &NeverAlike);
  ASSERT_EQ(Submit(Record(7, 0, 0, 0, 70)), 0);
  ASSERT_EQ(Submit(Record(3, 0, 0, 0, 30)), 0);
  TrafficRecord out{};
  EXPECT_EQ(damper_.Peek(0, &out), -1);
  EXPECT_EQ(damper_.Peek(3, &out), -1);
  ASSERT_EQ(damper_.Peek(1, &out), 0);
  EXPECT_EQ(out.code4, 70u);
  ASSERT_EQ(damper_.Peek(2, &out), 0);
  EXPECT_EQ(out.code4, 30u);
  EXPECT_EQ(damper_.GetCount(), 2u);
}

TEST_F(TraDamperTest, CompareFunctionIsSharedProcessWide) {
  CTraEventDamper other;
  damper_.SetCompare(&NeverAlike);
  EXPECT_EQ(CTraEventDamper::SharedCompare(), &NeverAlike);
  other.SetCompare(&SameCode4);
  EXPECT_EQ(CTraEventDamper::SharedCompare(), &SameCode4);
}

// Ten thousand distinct records spread over the buckets all come back once.
TEST_F(TraDamperTest, ManyHeldRecordsAreDeliveredExactlyOnce) {
  Configure(10);
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(Submit(Record(i, i * 7, 3, i >> 3, i)), 0);
  EXPECT_EQ(damper_.GetCount(), 10000u);
  for (uint32_t i = 0; i < 10000; i += 1000) ASSERT_EQ(Submit(Record(i, i * 7, 3, i >> 3, i)), 101);
  const auto all = CollectAll(0);
  ASSERT_EQ(all.size(), 10000u);
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].code4, i);  // insertion order
    seen.insert(all[i].code4);
    EXPECT_EQ(all[i].repeat_count, i % 1000 == 0 ? 2u : 1u);
  }
  EXPECT_EQ(seen.size(), 10000u);
  EXPECT_EQ(damper_.GetCount(), 0u);
}

}  // namespace
}  // namespace lorvan

namespace lorvan {
namespace {

// The compare function that traffic lookups call is process-wide: the latest
// SetCompare of any traffic damper decides for all of them.
TEST(TraDamperSharedCompare, LatestSetCompareServesEveryTrafficDamper) {
  CTraEventDamper first;
  CTraEventDamper second;
  first.SetCompare(&SameCode4);
  first.SetOutput(&CopyTraffic);
  first.SetWindow(100);
  first.SetEnabled(1);
  second.SetCompare(&NeverAlike);
  EXPECT_EQ(CTraEventDamper::SharedCompare(), &NeverAlike);

  TrafficRecord a = Record(1, 2, 3, 4, 9);
  TrafficRecord b = a;
  void* pa = &a;
  void* pb = &b;
  EXPECT_EQ(first.Submit(pa), 0);
  EXPECT_EQ(first.Submit(pb), 0) << "NeverAlike, installed by the other damper, is asked";
  EXPECT_EQ(first.GetCount(), 2u);

  second.SetCompare(&SameCode4);
  TrafficRecord c = a;
  void* pc = &c;
  EXPECT_EQ(first.Submit(pc), damper::kFolded);
}

}  // namespace
}  // namespace lorvan
