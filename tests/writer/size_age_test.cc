// SetMaxLogSize, SetMaxLogAge, the compaction and the rolling age limit.
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

using logfile::RecordIndex;

class SizeAndAge : public WriterTest {
 protected:
  // Five records of 100 bytes in a 572-byte log, then one of 150 that
  // wraps: r3 at 272, r4 at 372, r5 at 472 (oldest first), r6 at 72.
  void MakeWrappedSystemLog() {
    ASSERT_EQ(service_->SetMaxLogSize(572, kLvSystem), 0);
    for (uint32_t tag = 1; tag <= 5; ++tag) ASSERT_EQ(WriteSystem(100, tag), 0);
    ASSERT_EQ(WriteSystem(150, 6), 0);
    ASSERT_EQ(Header(kLvSystem).wrap_index, 1u);
  }

  // The file holds the header and the records back to back from 72, oldest
  // first, with the given tags; the state survives reopening.
  void ExpectCompacted(uint32_t kind, const std::vector<uint32_t>& tags, uint64_t last) {
    const logfile::LogHeader h = CheckedFileHeader(kind);
    EXPECT_EQ(h.wrap_index, 0u);
    EXPECT_EQ(h.slack, 0u);
    EXPECT_EQ(h.record_count, tags.size());
    EXPECT_EQ(h.last_record_number, last);
    EXPECT_EQ(TagsInAgeOrder(kind), tags);
    const std::string bytes = Bytes(kind);
    uint64_t offset = 72;
    for (size_t p = 0; p < tags.size(); ++p) {
      EXPECT_EQ(Index(kind)[p], offset);
      LineStart start;
      ASSERT_TRUE(ParseLineStart(bytes, static_cast<uint32_t>(offset), &start));
      offset += start.length;
    }
    EXPECT_EQ(bytes.size(), tags.empty() ? 72u : offset) << "every kept slot is whole";
    const RecordIndex index = Index(kind);
    Open();
    EXPECT_EQ(Index(kind), index);
    EXPECT_EQ(TagsInAgeOrder(kind), tags);
    uint64_t first = 0;
    service_->GetFirstRecordNumber(kind, &first);
    EXPECT_EQ(first, last - tags.size() + 1) << "record numbers are kept";
  }

  int32_t Pause() {
    ThreadControlBlock& control = Peer().Control();
    CsectGuard guard(control.lock, "test", __LINE__);
    return control.pause;
  }
};

TEST_F(SizeAndAge, SizeBelow73IsRefusedAnd73KeepsOnlyTheHeader) {
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ASSERT_EQ(WriteSystem(100, 2), 0);
  const std::string before = Bytes(kLvSystem);
  EXPECT_EQ(service_->SetMaxLogSize(72, kLvSystem), -105);
  EXPECT_EQ(service_->SetMaxLogSize(73, 5), -103);
  EXPECT_EQ(Bytes(kLvSystem), before);
  EXPECT_EQ(service_->SetMaxLogSize(73, kLvSystem), 0);
  EXPECT_EQ(service_->GetMaxLogSize(kLvSystem), 73u);
  ExpectCompacted(kLvSystem, {}, 2);
}

TEST_F(SizeAndAge, ShrinkingAWrappedLogKeepsTheNewestThatFit) {
  MakeWrappedSystemLog();
  // 250 bytes of room: r6 (150) and r5 (100) fit, r4 does not.
  ASSERT_EQ(service_->SetMaxLogSize(322, kLvSystem), 0);
  ExpectCompacted(kLvSystem, {5, 6}, 6);
  ASSERT_EQ(WriteSystem(66, 7), 0);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{6, 7})) << "r5 covered at 72";
}

TEST_F(SizeAndAge, GrowingAWrappedLogRewritesItUnwrapped) {
  MakeWrappedSystemLog();
  ASSERT_EQ(service_->SetMaxLogSize(2000, kLvSystem), 0);
  ExpectCompacted(kLvSystem, {3, 4, 5, 6}, 6);
  ASSERT_EQ(WriteSystem(100, 7), 0);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{3, 4, 5, 6, 7}));
}

// The last slot of an Audit log, or of a line that lost tabs, reaches past
// the end of the file; the compaction copies it whole, as zeros there.
TEST_F(SizeAndAge, CompactionCopiesSlotsThatReachPastTheEndOfTheFile) {
  for (uint32_t tag = 1; tag <= 4; ++tag) {
    auto a = AuditOfLength(200 + tag * 10, tag);
    ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a.get()), 0);
  }
  auto s = SystemOfLength(300, 1, "\t\t\t\t");
  ASSERT_EQ(service_->WriteLogRecord(kLvSystem, s.get()), 0);
  ASSERT_LT(Bytes(kLvAudit).size(), 72u + 210 + 220 + 230 + 240);
  ASSERT_EQ(Bytes(kLvSystem).size(), 72u + 296);

  ASSERT_EQ(service_->SetMaxLogSize(100000, kLvAudit), 0);
  ExpectCompacted(kLvAudit, {1, 2, 3, 4}, 4);
  const std::string audit = Bytes(kLvAudit);
  EXPECT_EQ(audit.substr(audit.size() - 8), std::string(8, '\0'));

  ASSERT_EQ(service_->SetMaxLogSize(400, kLvSystem), 0);
  ExpectCompacted(kLvSystem, {1}, 1);
}

TEST_F(SizeAndAge, SizeChangesRaiseAndLowerThePauseFlag) {
  ASSERT_EQ(Pause(), 1) << "set by construction until a damper is configured";
  ASSERT_EQ(service_->SetMaxLogSize(Header(kLvSystem).max_size, kLvSystem), 0);
  EXPECT_EQ(Pause(), 1) << "an unchanged size leaves the flag alone";
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ASSERT_EQ(WriteSystem(100, 2), 0);
  ASSERT_EQ(service_->SetMaxLogSize(5000, kLvSystem), 0);
  EXPECT_EQ(Pause(), 0);

  SetPauseFlag(Peer().Control(), 1);
  std::string bytes = Bytes(kLvSystem);
  bytes.replace(172, 8, "zzzzzzzz");
  WriteBytes(Path(kLvSystem), bytes);
  Peer().EditLog(kLvSystem, [](auto&, auto&, logfile::RecordCache& cache) { cache.Invalidate(); });
  SetPauseFlag(Peer().Control(), 1);
  EXPECT_EQ(service_->SetMaxLogSize(6000, kLvSystem), -101);
  EXPECT_EQ(Pause(), 0) << "lowered on the failure path too";
  EXPECT_EQ(Bytes(kLvSystem), bytes);
  SetPauseFlag(Peer().Control(), 1);
  EXPECT_EQ(service_->SetMaxLogAge(1, kLvSystem), -101);
  EXPECT_EQ(Pause(), 0);
}

TEST_F(SizeAndAge, AgeLimitCountsCalendarDaysInUtc) {
  const uint64_t days[] = {FileTimeOf(2024, 3, 7, 23, 59, 59), FileTimeOf(2024, 3, 8, 0, 0, 0),
                           FileTimeOf(2024, 3, 9, 23, 59, 59), FileTimeOf(2024, 3, 10, 0, 0, 0)};
  for (uint32_t tag = 1; tag <= 4; ++tag) {
    clock_.Set(days[tag - 1]);
    ASSERT_EQ(WriteSystem(100, tag), 0);
  }
  clock_.Set(FileTimeOf(2024, 3, 10, 0, 0, 1));
  const std::string before = Bytes(kLvSystem);
  EXPECT_EQ(service_->SetMaxLogAge(0, kLvSystem), -1);
  EXPECT_EQ(service_->SetMaxLogAge(3, 5), -103);
  EXPECT_EQ(service_->SetMaxLogAge(60, kLvSystem), 0);
  EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), 60u);
  EXPECT_EQ(Bytes(kLvSystem).substr(72), before.substr(72)) << "a longer limit only changes the header";

  // Three calendar days, although only 48 hours have passed.
  ASSERT_EQ(service_->SetMaxLogAge(3, kLvSystem), 0);
  ExpectCompacted(kLvSystem, {2, 3, 4}, 4);
  EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), 3u);
  ASSERT_EQ(service_->SetMaxLogAge(1, kLvSystem), 0);
  ExpectCompacted(kLvSystem, {4}, 4);
}

TEST_F(SizeAndAge, WriterDropsYesterdaysRecordsWithLimitOneAndNoneWithZero) {
  clock_.Set(FileTimeOf(2024, 3, 9, 23, 59));
  ASSERT_EQ(service_->SetMaxLogAge(1, kLvSystem), 0);
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ASSERT_EQ(WriteSystem(100, 2), 0);
  clock_.Set(FileTimeOf(2024, 3, 10, 0, 0, 1));
  ASSERT_EQ(WriteSystem(100, 3), 0);
  ExpectCompacted(kLvSystem, {3}, 3);

  // A header limit of 0 keeps records for ever.
  Peer().EditLog(kLvTraffic, [](logfile::LogHeader& header, auto&, auto&) { header.max_age = 0; });
  auto t = NewRecord<TrafficRecord>();
  for (uint32_t tag = 1; tag <= 3; ++tag) {
    t->code1 = tag;
    ASSERT_EQ(service_->WriteLogRecord(kLvTraffic, t.get()), 0);
    clock_.Advance(400 * kTicksPerDay);
  }
  EXPECT_EQ(TagsInAgeOrder(kLvTraffic), (std::vector<uint32_t>{1, 2, 3}));
}

// The rolling 30-day limit on an Audit log: the write on the day its oldest
// records turn 30 days old compacts the log, whose last slot reaches past
// the end of the file.
TEST_F(SizeAndAge, AuditLogSurvivesTheDayItsOldestRecordsTurnThirty) {
  clock_.Set(FileTimeOf(2024, 1, 1, 8));
  for (uint32_t tag = 1; tag <= 5; ++tag) {
    auto a = AuditOfLength(186 + 40 * tag, tag);
    ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a.get()), 0);
  }
  clock_.Set(FileTimeOf(2024, 1, 30, 8));
  for (uint32_t tag = 6; tag <= 7; ++tag) {
    auto a = AuditOfLength(300, tag);
    ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a.get()), 0);
  }
  EXPECT_EQ(Header(kLvAudit).record_count, 7u);
  clock_.Set(FileTimeOf(2024, 1, 31, 0, 0, 5));
  auto a = AuditOfLength(250, 8);
  ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a.get()), 0);
  ExpectCompacted(kLvAudit, {6, 7, 8}, 8);
}

// A longer limit set by another thread while a write is under way is the
// one the write applies: the write never puts back the limit it found.
// The observer runs where that other thread's call can fall, between the
// placement of the record and its age check.
TEST_F(SizeAndAge, AWriteAppliesTheAgeLimitInForceAfterItsPlacement) {
  clock_.Set(FileTimeOf(2024, 3, 1, 12));
  ASSERT_EQ(service_->SetMaxLogAge(30, kLvSystem), 0);
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ASSERT_EQ(WriteSystem(100, 2), 0);
  clock_.Set(FileTimeOf(2024, 4, 10, 12));  // 40 days on
  struct Raise {
    CLorvan* service;
    int calls = 0;
    int32_t result = 1;
  } raise{service_.get()};
  Peer().SetPlacedObserver(
      [](void* context, uint32_t kind) {
        auto* r = static_cast<Raise*>(context);
        if (r->calls++ == 0) r->result = r->service->SetMaxLogAge(60, kind);
      },
      &raise);
  ASSERT_EQ(WriteSystem(100, 3), 0);
  Peer().SetPlacedObserver(nullptr, nullptr);
  EXPECT_EQ(raise.calls, 1);
  EXPECT_EQ(raise.result, 0);
  EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), 60u) << "the racing limit stands";
  EXPECT_EQ(CheckedFileHeader(kLvSystem).max_age, 60u);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{1, 2, 3}))
      << "no record was cut by the old limit";

  // The limit in force still cuts: lowered to 30, the next write drops
  // the records of 40 days.
  Peer().EditLog(kLvSystem, [](logfile::LogHeader& header, auto&, auto&) { header.max_age = 30; });
  ASSERT_EQ(WriteSystem(100, 4), 0);
  ExpectCompacted(kLvSystem, {3, 4}, 4);
  EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), 30u);
}

// A write time the age check cannot count in days (before 1970): the
// record is written and the write reports the unreadable age, and a
// service that retries failed writes does not write it again under the
// next number.
TEST_F(SizeAndAge, ARecordWhoseAgeCannotBeCountedIsWrittenOnce) {
  Open(1);
  clock_.Set(116444736000000000ull - 10 * kTicksPerDay);
  auto r = SystemOfLength(100, 1);
  EXPECT_EQ(service_->WriteWithRetry(kLvSystem, r.get(), nullptr), kLvRecordUnreadable);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{1}));
  EXPECT_EQ(CheckedFileHeader(kLvSystem).last_record_number, 1u);
}

}  // namespace
}  // namespace lorvan::test
