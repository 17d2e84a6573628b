// Thousands of records of random sizes, with the service reopened at random
// points: the rebuilt index and header always equal the writer's own.
#include <random>

#include "support/test_seed.h"
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

class RandomReopen : public WriterTest {
 protected:
  // The layout rules every state of a log obeys: slots back to back in file
  // order, the slack after the newest, everything inside the maximum size,
  // record numbers (carried in the first code) in place, and the writer's
  // cached facts equal to the file.
  void CheckLog(uint32_t kind) {
    const logfile::LogHeader h = CheckedFileHeader(kind);
    const logfile::RecordIndex x = Index(kind);
    const std::string bytes = Bytes(kind);
    const uint32_t r = h.record_count;
    ASSERT_EQ(x.size(), std::max<uint32_t>(r, 1));
    ASSERT_EQ(x[0], 72u);
    ASSERT_TRUE(h.wrap_index == 0 || h.wrap_index < r);
    const logfile::RecordCache cache = Cache(kind);
    for (uint32_t p = 0; p < r; ++p) {
      LineStart start;
      ASSERT_TRUE(ParseLineStart(bytes, x[p], &start)) << "position " << p;
      const uint64_t number = h.last_record_number - r + 1 + (p + r - h.wrap_index) % r;
      ASSERT_EQ(start.code1, static_cast<uint32_t>(number)) << "position " << p;
      uint64_t end = static_cast<uint64_t>(x[p]) + start.length;
      const bool newest = h.wrap_index > 0 ? p == h.wrap_index - 1 : p == r - 1;
      if (newest) end += h.slack;
      if (p + 1 < r) {
        ASSERT_EQ(end, x[p + 1]) << "position " << p;
      } else {
        ASSERT_LE(end, h.max_size);
      }
      if (cache.valid && p < cache.facts.size()) {
        const logfile::RecordFacts& f = cache.facts[p];
        if (f.length_known) {
          ASSERT_EQ(f.length, start.length) << "position " << p;
        }
        if (f.time_known) {
          ASSERT_EQ(f.write_time, start.time) << "position " << p;
        }
      }
    }
  }
};

TEST_F(RandomReopen, RebuiltStateEqualsTheWritersOwn) {
  const uint32_t seed = TestSeed32();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const uint32_t kinds[] = {kLvSystem, kLvAudit};
  for (uint32_t kind : kinds) ASSERT_EQ(service_->SetMaxLogSize(6000, kind), 0);
  int reopens = 0;
  for (int step = 0; step < 4000; ++step) {
    const uint32_t kind = kinds[rng() % 2];
    const uint32_t tag = static_cast<uint32_t>(Header(kind).last_record_number + 1);
    clock_.Advance(rng() % (600 * kTicksPerSecond));
    int32_t result;
    if (kind == kLvSystem) {
      const std::string tabs(rng() % 4 == 0 ? rng() % 20 : 0, '\t');
      auto s = SystemOfLength(66 + static_cast<uint32_t>(rng() % 1400), tag, tabs);
      result = service_->WriteLogRecord(kind, s.get());
    } else {
      auto a = AuditOfLength(186 + static_cast<uint32_t>(rng() % 900), tag);
      result = service_->WriteLogRecord(kind, a.get());
    }
    ASSERT_EQ(result, 0) << "step " << step;
    if (rng() % 500 == 0) {
      ASSERT_EQ(service_->SetMaxLogSize(2000 + static_cast<uint32_t>(rng() % 8000), kind), 0);
    }
    if (rng() % 40 == 0) {
      logfile::LogHeader before[kLvKindCount];
      logfile::RecordIndex index[kLvKindCount];
      for (uint32_t k : kinds) {
        ASSERT_NO_FATAL_FAILURE(CheckLog(k));
        before[k] = Header(k);
        index[k] = Index(k);
      }
      Open();
      ++reopens;
      for (uint32_t k : kinds) {
        ASSERT_TRUE(SameHeader(Header(k), before[k])) << "step " << step;
        ASSERT_EQ(Index(k), index[k]) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(CheckLog(k));
      }
    }
  }
  EXPECT_GT(reopens, 20);
  for (uint32_t k : kinds) {
    EXPECT_GT(Header(k).last_record_number, Header(k).record_count) << "the log wrapped";
  }
}

}  // namespace
}  // namespace lorvan::test
