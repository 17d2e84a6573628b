// Where the record writer places records: appending, wrapping, covering,
// padding, the index and the header.
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

using logfile::RecordIndex;

class Placement : public WriterTest {
 protected:
  // Checks the in-memory and on-disk state, then that a reopened service
  // rebuilds exactly the same index and header.
  void ExpectState(const RecordIndex& index, uint32_t count, uint32_t wrap, uint32_t slack,
                   uint64_t last) {
    EXPECT_EQ(Index(kLvSystem), index);
    const logfile::LogHeader h = CheckedFileHeader(kLvSystem);
    EXPECT_EQ(h.record_count, count);
    EXPECT_EQ(h.wrap_index, wrap);
    EXPECT_EQ(h.slack, slack);
    EXPECT_EQ(h.last_record_number, last);
    const logfile::LogHeader before = Header(kLvSystem);
    Open();
    EXPECT_EQ(Index(kLvSystem), index) << "rebuilt index";
    EXPECT_TRUE(SameHeader(Header(kLvSystem), before)) << "header after reopening";
  }

  void ExpectPadding(uint32_t from, uint32_t length) {
    std::string expected = length == 1 ? "\t" : std::string(length - 2, '\t') + "\r\n";
    EXPECT_EQ(Bytes(kLvSystem).substr(from, length), expected) << "padding at " << from;
  }
};

TEST_F(Placement, FirstRecordAt72ThenAppends) {
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ExpectState({72}, 1, 0, 0, 1);
  LineStart first;
  ASSERT_TRUE(ParseLineStart(Bytes(kLvSystem), 72, &first));
  EXPECT_EQ(first.length, 100u);
  EXPECT_EQ(first.time, FileTimeOf(2024, 3, 10, 12)) << "stamped with the write time";
  ASSERT_EQ(WriteSystem(200, 2), 0);
  ASSERT_EQ(WriteSystem(66, 3), 0);
  ExpectState({72, 172, 372}, 3, 0, 0, 3);
  EXPECT_EQ(Bytes(kLvSystem).size(), 72u + 100 + 200 + 66);
}

// One log walked through the first wrap, an insertion into the gap and the
// covering of every old record.
TEST_F(Placement, WrapInsertIntoGapAndCoverEverything) {
  ASSERT_EQ(service_->SetMaxLogSize(572, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 5; ++tag) ASSERT_EQ(WriteSystem(100, tag), 0);
  ExpectState({72, 172, 272, 372, 472}, 5, 0, 0, 5);

  // Does not fit after 572: goes to 72, covers r1 and r2, pads up to r3.
  ASSERT_EQ(WriteSystem(130, 6), 0);
  ExpectState({72, 272, 372, 472}, 4, 1, 70, 6);
  ExpectPadding(202, 70);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{3, 4, 5, 6}));

  // Fits into the 70-byte gap: inserted, nothing covered.
  ASSERT_EQ(WriteSystem(66, 7), 0);
  ExpectState({72, 202, 272, 372, 472}, 5, 2, 4, 7);
  ExpectPadding(268, 4);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{3, 4, 5, 6, 7}));

  // No old record leaves room: all are covered, the padding ends at 572.
  ASSERT_EQ(WriteSystem(300, 8), 0);
  ExpectState({72, 202, 268}, 3, 0, 4, 8);
  ExpectPadding(568, 4);
  EXPECT_EQ(Bytes(kLvSystem).size(), 572u);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{6, 7, 8}));
  uint64_t first = 0;
  EXPECT_EQ(service_->GetFirstRecordNumber(kLvSystem, &first), 0);
  EXPECT_EQ(first, 6u);
}

TEST_F(Placement, LongPaddingIsWrittenWhole) {
  ASSERT_EQ(service_->SetMaxLogSize(200000, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(WriteSystem(66000, tag), 0);
  ASSERT_EQ(WriteSystem(1900, 4), 0);
  ASSERT_EQ(WriteSystem(66001, 5), 0);  // covers r1 and r2
  ExpectState({72, 132072, 198072}, 3, 1, 65999, 5);
  ExpectPadding(72 + 66001, 65999);
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{3, 4, 5}));
}

// Wrapping a wrapped file gives up the oldest group, blanking it with tabs
// to the end of its last slot: no line of it is left to look like a record.
TEST_F(Placement, WrappingAgainBlanksTheOldestGroup) {
  ASSERT_EQ(service_->SetMaxLogSize(672, kLvSystem), 0);
  ASSERT_EQ(WriteSystem(400, 1), 0);
  for (uint32_t tag = 2; tag <= 4; ++tag) ASSERT_EQ(WriteSystem(66, tag), 0);
  ASSERT_EQ(WriteSystem(300, 5), 0);
  ExpectState({72, 472, 538, 604}, 4, 1, 100, 5);
  ASSERT_EQ(WriteSystem(100, 6), 0);
  ExpectState({72, 372, 472, 538, 604}, 5, 2, 0, 6);

  ASSERT_EQ(WriteSystem(250, 7), 0);
  ExpectState({72, 372}, 2, 1, 50, 7);
  ExpectPadding(322, 50);
  const std::string bytes = Bytes(kLvSystem);
  EXPECT_EQ(bytes.substr(472, 198), std::string(198, '\t')) << "r2, r3 and r4";
  EXPECT_EQ(TagsInAgeOrder(kLvSystem), (std::vector<uint32_t>{6, 7}));
}

TEST_F(Placement, RecordOfTheWholeDataAreaFitsOneMoreIsRefusedUntouched) {
  ASSERT_EQ(service_->SetMaxLogSize(1000, kLvSystem), 0);
  const std::string empty = Bytes(kLvSystem);
  EXPECT_EQ(WriteSystem(929, 1), -102);
  EXPECT_EQ(Bytes(kLvSystem), empty);
  EXPECT_EQ(Header(kLvSystem).last_record_number, 0u);

  ASSERT_EQ(WriteSystem(928, 2), 0);
  ExpectState({72}, 1, 0, 0, 1);
  EXPECT_EQ(Bytes(kLvSystem).size(), 1000u);
  const std::string full = Bytes(kLvSystem);
  EXPECT_EQ(WriteSystem(929, 3), -102);
  EXPECT_EQ(Bytes(kLvSystem), full);

  // A second whole-area record covers the first.
  ASSERT_EQ(WriteSystem(928, 4), 0);
  ExpectState({72}, 1, 0, 0, 2);
}

// Lines shorter than their slot (Audit, texts that lost tabs): the next
// record starts at the end of the slot.
TEST_F(Placement, ShortLinesKeepTheirWholeSlot) {
  auto a1 = AuditOfLength(300, 1);
  auto a2 = AuditOfLength(250, 2);
  ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a1.get()), 0);
  ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a2.get()), 0);
  EXPECT_EQ(Index(kLvAudit), (RecordIndex{72, 372}));
  const std::string bytes = Bytes(kLvAudit);
  EXPECT_LT(bytes.size(), 72u + 300 + 250) << "the last slot reaches past the end of the file";
  LineStart second;
  ASSERT_TRUE(ParseLineStart(bytes, 372, &second));
  EXPECT_EQ(second.length, 250u);
  EXPECT_EQ(second.code1, 2u);

  auto s1 = SystemOfLength(200, 1, "a\tb\tc\t");
  ASSERT_EQ(service_->WriteLogRecord(kLvSystem, s1.get()), 0);
  ASSERT_EQ(WriteSystem(100, 2), 0);
  EXPECT_EQ(Index(kLvSystem), (RecordIndex{72, 272}));
  Open();
  EXPECT_EQ(Index(kLvAudit), (RecordIndex{72, 372}));
  EXPECT_EQ(Index(kLvSystem), (RecordIndex{72, 272}));
}

TEST_F(Placement, CachedFactsEqualWhatTheFileHolds) {
  ASSERT_EQ(service_->SetMaxLogSize(4000, kLvAudit), 0);
  for (uint32_t tag = 1; tag <= 60; ++tag) {
    clock_.Advance(kTicksPerSecond);
    auto a = AuditOfLength(186 + (tag * 37) % 300, tag);
    ASSERT_EQ(service_->WriteLogRecord(kLvAudit, a.get()), 0);
  }
  const logfile::RecordCache cache = Cache(kLvAudit);
  const logfile::RecordIndex index = Index(kLvAudit);
  ASSERT_EQ(cache.facts.size(), index.size());
  const std::string bytes = Bytes(kLvAudit);
  for (size_t p = 0; p < Header(kLvAudit).record_count; ++p) {
    LineStart start;
    ASSERT_TRUE(ParseLineStart(bytes, index[p], &start));
    ASSERT_TRUE(cache.facts[p].length_known && cache.facts[p].time_known);
    EXPECT_EQ(cache.facts[p].length, start.length) << p;
    EXPECT_EQ(cache.facts[p].write_time, start.time) << p;
  }
}

TEST_F(Placement, BadStateGivesTheResultCodesAndChangesNothing) {
  auto r = SystemOfLength(100, 1);
  EXPECT_EQ(service_->WriteLogRecord(5, r.get()), -103);

  // The newest record's length does not convert: spoiled behind the
  // service's back, with nothing of it known in memory.
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ASSERT_EQ(WriteSystem(100, 2), 0);
  std::string bytes = Bytes(kLvSystem);
  bytes.replace(172, 8, "zzzzzzzz");
  WriteBytes(Path(kLvSystem), bytes);
  Peer().EditLog(kLvSystem, [](auto&, auto&, logfile::RecordCache& cache) { cache.Invalidate(); });
  EXPECT_EQ(WriteSystem(100, 3), -101);
  EXPECT_EQ(Bytes(kLvSystem), bytes);

  // An index out of order.
  ASSERT_EQ(service_->SetMaxLogSize(372, kLvSystem), -101) << "its length cannot be read";
  service_->ClearLog(kLvSystem);
  ASSERT_EQ(service_->SetMaxLogSize(372, kLvSystem), 0);
  for (uint32_t tag = 1; tag <= 4; ++tag) ASSERT_EQ(WriteSystem(100, tag), 0);
  ASSERT_EQ(Header(kLvSystem).wrap_index, 1u);  // r4 at 72, oldest r2 at 172
  Peer().EditLog(kLvSystem, [](auto&, logfile::RecordIndex& index, auto&) { index[2] = 100; });
  bytes = Bytes(kLvSystem);
  EXPECT_EQ(WriteSystem(66, 5), -1);
  EXPECT_EQ(Bytes(kLvSystem), bytes);
}

TEST_F(Placement, KindWithoutFileRefusesEverything) {
  service_.reset();
  const std::string missing = dir_.path("no-such-dir/system.log");
  service_ = std::make_unique<CLorvan>(missing.c_str(), Path(1).c_str(), Path(2).c_str(),
                                       Path(3).c_str(), Path(4).c_str(), 0);
  EXPECT_EQ(WriteSystem(100, 1), -108);
  EXPECT_EQ(service_->SetMaxLogSize(1000, kLvSystem), -108);
  EXPECT_EQ(service_->SetMaxLogAge(3, kLvSystem), -108);
  uint32_t size = 7;
  EXPECT_EQ(service_->GetLogFileSize(kLvSystem, &size), 0);
  EXPECT_EQ(size, 7u);
}

TEST(RecordIndexRebuild, FollowsLengthsAndSlackAndRefusesUnreadableLengths) {
  TempDir dir;
  const std::string path = dir.path("log");
  // Header: R=3, W=1, slack 5; records of 10 and 20 bytes.
  std::string body = "0000000a\tX" + std::string(5, '\t') + "00000014\t" + std::string(11, 'Y') +
                     "00000010\t";
  logfile::LogHeader h = logfile::DefaultHeader(0);
  h.record_count = 3;
  h.wrap_index = 1;
  h.slack = 5;
  char line[logfile::kHeaderSize];
  logfile::FormatHeader(h, line);
  WriteBytes(path, std::string(line, sizeof line) + body);
  std::unique_ptr<platform::File> file = platform::CurrentFileSystem()->OpenReadOnly(path);
  ASSERT_NE(file, nullptr);
  logfile::RecordIndex index;
  logfile::RecordCache cache;
  EXPECT_EQ(logfile::BuildRecordIndex(file.get(), h, &index, &cache), 0);
  EXPECT_EQ(index, (RecordIndex{72, 87, 107}));
  EXPECT_EQ(cache.facts.size(), 3u);
  EXPECT_EQ(cache.facts[1].length, 0x14u);

  h.record_count = 5;  // the fourth record's length lies past the end
  EXPECT_EQ(logfile::BuildRecordIndex(file.get(), h, &index), -101);
  file.reset();
  EXPECT_EQ(logfile::BuildRecordIndex(nullptr, h, &index), -108);
  EXPECT_EQ(index, (RecordIndex{72}));
}

}  // namespace
}  // namespace lorvan::test
