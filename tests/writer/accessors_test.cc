// The status and settings accessors.
#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

using Accessors = WriterTest;

TEST_F(Accessors, FreshLogsReportTheirDefaults) {
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    // The packet log starts at 1 MiB (1048576), the other kinds at 512 KiB (524288).
    EXPECT_EQ(service_->GetMaxLogSize(kind), kind == kLvPacket ? 1048576u : 524288u);
    EXPECT_EQ(service_->GetMaxLogAge(kind), 30u);
    EXPECT_EQ(service_->GetRecordCount(kind), 0u);
    EXPECT_EQ(service_->GetTotalRecordCount(kind), 0u);
    uint64_t first = 0;
    EXPECT_EQ(service_->GetFirstRecordNumber(kind, &first), 0);
    EXPECT_EQ(first, 1u) << "a log that never held a record";
    uint32_t size = 0;
    EXPECT_EQ(service_->GetLogFileSize(kind, &size), 1);
    // An empty log is already 72 bytes long, because the file holds its header line and nothing
    // else.
    EXPECT_EQ(size, 72u);
  }
}

// Unknown kinds don't fail uniformly: plain getters answer 0, GetLogFileSize returns 0 where 1
// means success, and IsLogEnabled still says 1. The 99s show that a failed call leaves the
// caller's variable alone.
TEST_F(Accessors, KindsOutOfRange) {
  for (uint32_t kind : {5u, 7u, 0xffffffffu}) {
    EXPECT_EQ(service_->GetMaxLogSize(kind), 0u);
    EXPECT_EQ(service_->GetMaxLogAge(kind), 0u);
    EXPECT_EQ(service_->GetRecordCount(kind), 0u);
    EXPECT_EQ(service_->GetTotalRecordCount(kind), 0u);
    uint64_t first = 99;
    EXPECT_EQ(service_->GetFirstRecordNumber(kind, &first), -103);
    EXPECT_EQ(first, 99u);
    uint32_t size = 99;
    EXPECT_EQ(service_->GetLogFileSize(kind, &size), 0);
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(service_->IsLogEnabled(kind), 1);
    EXPECT_EQ(service_->SetLogEnabled(0, kind), -103);
  }
}

// The first number is last - count + 1, so 10 and 4 give 7. With no records it is the number the
// next record takes (10 and 0 give 11). A count too large for the last number, 3 and 5, yields 0
// instead of wrapping below zero.
TEST_F(Accessors, FirstRecordNumberFromLastNumberAndCount) {
  struct Case {
    uint64_t last;
    uint32_t count;
    uint64_t first;
  } cases[] = {{10, 4, 7}, {10, 0, 11}, {0, 0, 1}, {3, 5, 0}};
  for (const Case& c : cases) {
    Peer().EditLog(kLvSecurity, [&](logfile::LogHeader& header, auto&, auto&) {
      header.last_record_number = c.last;
      header.record_count = c.count;
    });
    uint64_t first = 99;
    EXPECT_EQ(service_->GetFirstRecordNumber(kLvSecurity, &first), 0);
    EXPECT_EQ(first, c.first) << c.last << " " << c.count;
  }
}

TEST_F(Accessors, CountsAndSizeFollowTheWrites) {
  ASSERT_EQ(WriteSystem(100, 1), 0);
  ASSERT_EQ(WriteSystem(150, 2), 0);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 2u);
  EXPECT_EQ(service_->GetTotalRecordCount(kLvSystem), 2u);
  uint32_t size = 0;
  EXPECT_EQ(service_->GetLogFileSize(kLvSystem, &size), 1);
  // 72 bytes of header plus slots of 100 and 150.
  EXPECT_EQ(size, 322u);
  ASSERT_EQ(service_->SetMaxLogSize(5000, kLvSystem), 0);
  EXPECT_EQ(service_->GetMaxLogSize(kLvSystem), 5000u);
  ASSERT_EQ(service_->SetMaxLogAge(7, kLvSystem), 0);
  EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), 7u);
  // After reopening, the limits have to come from the file.
  Open();
  EXPECT_EQ(service_->GetMaxLogSize(kLvSystem), 5000u) << "kept in the header line";
  EXPECT_EQ(service_->GetMaxLogAge(kLvSystem), 7u);
}

TEST_F(Accessors, RecordCountersNeedFortyBytes) {
  // Setting the first and last of the five counters pins down their order, and eight distinct
  // bytes would expose a truncated value.
  Peer().SetCounter(0, 1);
  Peer().SetCounter(4, 0x0102030405060708ull);
  unsigned char buffer[48];
  std::memset(buffer, 0xee, sizeof buffer);
  // One byte short of five 8-byte counters: the call must refuse before it writes anything.
  EXPECT_EQ(service_->GetRecordCounters(buffer, 39), -1);
  for (unsigned char b : buffer) ASSERT_EQ(b, 0xee);
  EXPECT_EQ(service_->GetRecordCounters(buffer, 48), 0);
  uint64_t values[5];
  std::memcpy(values, buffer, sizeof values);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[4], 0x0102030405060708ull);
  for (size_t i = 40; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xee) << "exactly 40 bytes";
}

TEST_F(Accessors, SwitchesOfTheFourSwitchedKinds) {
  for (uint32_t kind : {kLvSystem, kLvSecurity, kLvTraffic, kLvAudit}) {
    EXPECT_EQ(service_->IsLogEnabled(kind), 1);
    EXPECT_EQ(service_->SetLogEnabled(0, kind), 0);
    EXPECT_EQ(service_->IsLogEnabled(kind), 0);
    // The switch isn't reduced to 0 or 1, so callers should test for nonzero.
    EXPECT_EQ(service_->SetLogEnabled(5, kind), 0);
    EXPECT_EQ(service_->IsLogEnabled(kind), 5) << "stored unchanged";
  }
  // The packet log has no switch: setting it fails and it keeps reading as enabled.
  EXPECT_EQ(service_->SetLogEnabled(1, kLvPacket), -103);
  EXPECT_EQ(service_->IsLogEnabled(kLvPacket), 1);
}

}  // namespace
}  // namespace lorvan::test
