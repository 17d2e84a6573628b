// Submissions build their records in reused storage.  What a host can see
// of a record - the two records its compare function is given - must hold
// nothing of the records built there before: every byte past a text's end
// and past the data's length is zero, as in a record built fresh.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logfile/line_format.h"
#include "service/record_pool.h"
#include "submission_fixture.h"

namespace lorvan {
namespace {

using logfile::FieldForm;
using logfile::LineField;

bool AllZero(const void* record, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Fills every field of a record the way the service's records look: fixed
// fields of random bytes, texts of random length (tabs among their bytes)
// with zeros after their NUL - some filling their field with no NUL at all
// - and data of a random count, sometimes above the field, as a record may
// claim before the writer clamps it.
void FillAsBuilt(uint32_t kind, void* record, std::mt19937& random) {
  auto* bytes = static_cast<uint8_t*>(record);
  auto byte = [&] { return static_cast<uint8_t>(random() % 255 + 1); };
  for (size_t i = 0; i < 16; ++i) bytes[i] = byte();  // time and reserved
  for (const LineField& f : logfile::LineFields(kind)) {
    uint8_t* member = bytes + f.offset;
    if (f.form == FieldForm::kText) {
      const size_t longest = random() % 8 == 0 ? f.size : f.size - 1;
      const size_t length = random() % 3 == 0 ? longest : random() % (longest + 1);
      for (size_t i = 0; i < length; ++i) member[i] = random() % 5 == 0 ? '\t' : byte();
    } else if (f.form != FieldForm::kData) {
      for (size_t i = 0; i < f.size; ++i) member[i] = byte();
    }
  }
  for (const LineField& f : logfile::LineFields(kind)) {
    if (f.form != FieldForm::kData) continue;
    const uint32_t count = static_cast<uint32_t>(random() % (f.size + 100));
    for (size_t i = 0; i < std::min<size_t>(count, f.size); ++i) bytes[f.offset + i] = byte();
    std::memcpy(bytes + f.count_offset, &count, sizeof count);
  }
}

TEST(RecordPool, RecordsComeBackAllZeroAfterAnyUse) {
  std::mt19937 random(20240601);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    RecordPool pool(kind);
    const size_t size = logfile::RecordSize(kind);
    for (int round = 0; round < 20; ++round) {
      // More records at once than the pool keeps: some are new, some reused.
      std::vector<void*> taken;
      for (size_t i = 0; i < RecordPool::kSlots + 2; ++i) {
        void* record = pool.Take();
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(AllZero(record, size)) << "round " << round << ", record " << i;
        FillAsBuilt(kind, record, random);
        if (i % 2 == 0) {
          logfile::ClampDataLength(kind, record);
          logfile::StripTabs(kind, record);  // what the writer does to a record
        }
        taken.push_back(record);
      }
      for (void* record : taken) pool.Give(record);
    }
  }
}

// A compare function that keeps copies of the two records it is given and
// finds nothing alike.
struct Seen {
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  size_t size = 0;
  int calls = 0;
};
Seen g_seen;

int32_t RecordAndDiffer(const void* first, const void* second) {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  g_seen.first.assign(a, a + g_seen.size);
  g_seen.second.assign(b, b + g_seen.size);
  ++g_seen.calls;
  return 0;
}

class ReusedRecords : public test::SubmissionTest {
 protected:
  void SetUp() override {
    g_seen = Seen();
    Open();
    ParkThread();
  }

  // The bytes of `record` beside what the compare function saw.
  template <typename T>
  static void ExpectSeen(const std::vector<uint8_t>& seen, const T& record) {
    ASSERT_EQ(seen.size(), sizeof(T));
    size_t differing = 0;
    size_t first_offset = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      if (seen[i] != reinterpret_cast<const uint8_t*>(&record)[i] && differing++ == 0) first_offset = i;
    }
    EXPECT_EQ(differing, 0u) << "first differing byte at offset " << first_offset;
  }
};

TEST_F(ReusedRecords, SecurityRecordsGivenToTheCompareFunctionAreClean) {
  g_seen.size = sizeof(SecurityRecord);
  // A record with every text as long as its field allows, tabs in them, and
  // all the data there is, written directly: its storage is reused next.
  const std::string huge(70000, 'x');
  const std::string tabs = std::string(3000, '\t') + huge;
  const std::vector<uint8_t> data(65536, 0xFF);
  const uint8_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(service_->AddSecurityRecordV4(
                9, 9, tabs.c_str(), 9, 9, huge.c_str(), 9, 9, 9, 9, 9, 9, tabs.c_str(), data.data(),
                65536, ones, ones, huge.c_str(), tabs.c_str(), huge.c_str(), 9, ones, 9, 9, ones, 9,
                9, huge.c_str(), 9, huge.c_str(), tabs.c_str(), huge.c_str(), 1),
            0);
  ASSERT_EQ(service_->GetRecordCount(kLvSecurity), 1u);

  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvSecurity, &RecordAndDiffer), 0);
  auto submit = [&](uint32_t code, const char* message) {
    return service_->AddSecurityRecordV4(code, 2, message, 3, 4, nullptr, 5, 6, 7, 8, 9, 10,
                                         nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 2, nullptr, 11, 2, nullptr, 12, 13, nullptr, 14,
                                         nullptr, nullptr, nullptr, 0);
  };
  auto expected = [](uint32_t code, const char* message) {
    auto r = std::make_unique<SecurityRecord>();
    std::memset(r.get(), 0, sizeof *r);
    r->code1 = code, r->code2 = 2, r->code3 = 3, r->code4 = 4, r->code5 = 5, r->code6 = 6;
    r->code7 = 7, r->first_time = 8, r->last_time = 9, r->repeat_count = 10;
    r->family1 = 2, r->code8 = 11, r->family2 = 2, r->code9 = 12, r->code10 = 13, r->code11 = 14;
    std::strcpy(r->message, message);
    std::strcpy(r->text2, "none");
    std::strcpy(r->product_version, "4.7.302.1186");
    return r;
  };
  ASSERT_EQ(submit(1, "held"), 0);
  ASSERT_EQ(submit(2, "new"), 0);
  ASSERT_EQ(g_seen.calls, 1);
  ExpectSeen(g_seen.first, *expected(2, "new"));
  ExpectSeen(g_seen.second, *expected(1, "held"));
  EXPECT_EQ(peer().EventDamper(kLvSecurity).GetCount(), 2u);
}

TEST_F(ReusedRecords, AuditRecordsGivenToTheCompareFunctionAreClean) {
  g_seen.size = sizeof(AuditRecord);
  const std::string huge(6000, 'y');
  const std::string tabs = std::string(100, '\t') + huge;
  const uint64_t value = 5;
  ASSERT_EQ(service_->AddAuditRecord(9, 9, 9, 9, tabs.c_str(), huge.c_str(), 9, 9, 9, 9,
                                     tabs.c_str(), 9, huge.c_str(), 9, tabs.c_str(), huge.c_str(),
                                     huge.c_str(), &value, huge.c_str(), tabs.c_str(),
                                     huge.c_str(), 9),
            0);
  ASSERT_EQ(service_->GetRecordCount(kLvAudit), 1u);

  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvAudit, &RecordAndDiffer), 0);
  auto submit = [&](uint32_t code, const char* message) {
    return service_->AddAuditRecord(code, 2, 3, 4, message, nullptr, 5, 6, 7, 8, nullptr, 9,
                                    nullptr, 10, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, 11);
  };
  auto expected = [](uint32_t code, const char* message) {
    auto r = std::make_unique<AuditRecord>();
    std::memset(r.get(), 0, sizeof *r);
    r->code1 = code, r->code2 = 2, r->code3 = 3, r->code4 = 4, r->value1 = 5, r->value2 = 6;
    r->value3 = 7, r->code5 = 8, r->code6 = 9, r->code7 = 10, r->code8 = 11;
    std::strcpy(r->message, message);
    return r;
  };
  ASSERT_EQ(submit(1, "held"), 0);
  ASSERT_EQ(submit(2, "new"), 0);
  ASSERT_EQ(g_seen.calls, 1);
  ExpectSeen(g_seen.first, *expected(2, "new"));
  ExpectSeen(g_seen.second, *expected(1, "held"));
}

}  // namespace
}  // namespace lorvan
