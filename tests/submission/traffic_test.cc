// The Traffic submissions and their traffic damper path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "submission_fixture.h"
#include "support/capture_sink.h"

namespace lorvan {
namespace {

using test::CaptureSink;
using test::ScopedSink;

// The length is given explicitly because the values contain zero bytes, which would otherwise end
// the string early. The pointer must not be null and must have 16 readable bytes behind it.
std::string Bytes16(const uint8_t* bytes) { return std::string(reinterpret_cast<const char*>(bytes), 16); }

// A complete set of valid arguments, from which each test changes only what it is about. The codes
// all differ, so a value stored in the wrong field is noticed. The pointers are borrowed: whatever
// a test puts in them must live until the submission returns.
struct TrafficArgs {
  uint32_t code1 = 0x21, code2 = 0x22, code3 = 0x23;
  const char* name = "name";
  uint32_t code4 = 0x24, code5 = 0x25, code6 = 0x26;
  uint64_t first_time = 0x0102030405060708ull, last_time = 0x1112131415161718ull;
  uint32_t repeat_count = 4;
  const char* path = "/usr/bin/app";
  uint32_t code7 = 0x27, code8 = 0x28, code9 = 0x29;
  const char* text1 = "one";
  const uint8_t* value = kValue;
  const uint8_t* hw1 = kHardware;
  // This and the second address are null by default, so the full-form test also covers absent
  // values, which must be stored as zeros.
  const uint8_t* hw2 = nullptr;
  const char* text2 = "two";
  const char* text3 = "three";
  const char* text4 = "four";
  uint32_t family1 = 23;
  const uint8_t* address1 = kAddress;
  uint32_t family2 = 2;
  const uint8_t* address2 = nullptr;

  // The initialisers above may name these arrays although they are declared later, since a class
  // counts as complete inside its default member initialisers.
  static constexpr uint8_t kValue[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4,
                                         5,    6,    7,    8,    9, 10, 11, 12};
  // Six bytes of hardware address; the ten after them are not part of it.
  static constexpr uint8_t kHardware[16] = {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E, 0xEE, 0xEE,
                                            0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  static constexpr uint8_t kAddress[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
};

class TrafficSubmission : public test::SubmissionTest {
 protected:
  // The arguments are matched by position alone, and many neighbours share a type, so the compiler
  // would not notice two of them swapped. Keep the order in step with the service's declaration.
  int32_t SubmitV2(const TrafficArgs& a) {
    return service_->AddTrafficRecordV2(a.code1, a.code2, a.code3, a.name, a.code4, a.code5,
                                        a.code6, a.first_time, a.last_time, a.repeat_count,
                                        a.path, a.code7, a.code8, a.code9, a.text1, a.value,
                                        a.hw1, a.hw2, a.text2, a.text3, a.text4, a.family1,
                                        a.address1, a.family2, a.address2);
  }
  // The short form has no parameters for the families and addresses, so whatever the argument set
  // holds for them is ignored.
  int32_t SubmitV1(const TrafficArgs& a) {
    return service_->AddTrafficRecord(a.code1, a.code2, a.code3, a.name, a.code4, a.code5,
                                      a.code6, a.first_time, a.last_time, a.repeat_count, a.path,
                                      a.code7, a.code8, a.code9, a.text1, a.value, a.hw1, a.hw2,
                                      a.text2, a.text3, a.text4);
  }
  std::unique_ptr<TrafficRecord> Read(uint64_t number) {
    auto record = std::make_unique<TrafficRecord>();
    EXPECT_EQ(service_->ReadTrafficRecord(number, record.get()), 0) << "record " << number;
    return record;
  }
};

TEST_F(TrafficSubmission, EveryFieldOfTheFullForm) {
  Open();
  TrafficArgs a;
  ASSERT_EQ(SubmitV2(a), 0);
  auto r = Read(1);
  EXPECT_EQ(r->code1, a.code1);
  EXPECT_EQ(r->code2, a.code2);
  EXPECT_EQ(r->code3, a.code3);
  EXPECT_STREQ(r->name, a.name);
  EXPECT_EQ(r->code4, a.code4);
  EXPECT_EQ(r->code5, a.code5);
  EXPECT_EQ(r->code6, a.code6);
  EXPECT_EQ(r->first_time, a.first_time);
  EXPECT_EQ(r->last_time, a.last_time);
  EXPECT_EQ(r->repeat_count, a.repeat_count);
  EXPECT_STREQ(r->path, a.path);
  EXPECT_EQ(r->code7, a.code7);
  EXPECT_EQ(r->code8, a.code8);
  EXPECT_EQ(r->code9, a.code9);
  EXPECT_STREQ(r->text1, a.text1);
  EXPECT_EQ(Bytes16(r->value), Bytes16(a.value));
  // Only the first six bytes are kept. The EE bytes after them in the input must come back as
  // zeros.
  EXPECT_EQ(Bytes16(r->hw_address1), std::string("\x00\x1B\x21\x3C\x4D\x5E", 6) + std::string(10, '\0'));
  EXPECT_EQ(Bytes16(r->hw_address2), std::string(16, '\0'));
  EXPECT_STREQ(r->text2, a.text2);
  EXPECT_STREQ(r->text3, a.text3);
  EXPECT_STREQ(r->text4, a.text4);
  EXPECT_EQ(r->family1, a.family1);
  EXPECT_EQ(std::memcmp(r->address1, a.address1, 16), 0);
  EXPECT_EQ(r->family2, a.family2);
  // Eight 16-bit zeros give the 16 bytes compared below.
  const uint16_t zero[8] = {};
  EXPECT_EQ(std::memcmp(r->address2, zero, 16), 0);
  EXPECT_EQ(Counters()[kLvTraffic], 1u);
}

TEST_F(TrafficSubmission, TextRulesAndShortForm) {
  Open();
  const std::string long_name(80, 'n');
  const std::string long_path(800, 'p');
  // The change function edits a fresh default set before submission, and the check function looks
  // at the record read back. Lambdas without captures convert to these plain function pointers, so
  // a row cannot refer to the test's local variables.
  struct Case {
    const char* what;
    void (*change)(TrafficArgs&);
    void (*check)(const TrafficRecord&);
  } cases[] = {
      {"tabs in the name become hyphens, elsewhere the writer drops them",
       [](TrafficArgs& a) {
         a.name = "a\tb";
         a.path = "p\tq";
       },
       [](const TrafficRecord& r) {
         EXPECT_STREQ(r.name, "a-b");
         EXPECT_STREQ(r.path, "pq");
       }},
      {"null third text", [](TrafficArgs& a) { a.text3 = nullptr; },
       [](const TrafficRecord& r) { EXPECT_STREQ(r.text3, "none"); }},
      {"empty third text", [](TrafficArgs& a) { a.text3 = ""; },
       [](const TrafficRecord& r) { EXPECT_STREQ(r.text3, "none"); }},
      {"null value and texts",
       [](TrafficArgs& a) {
         a.value = nullptr;
         a.name = a.path = a.text1 = a.text2 = a.text4 = nullptr;
         a.hw1 = nullptr;
       },
       [](const TrafficRecord& r) {
         EXPECT_EQ(Bytes16(r.value), std::string(16, '\0'));
         EXPECT_EQ(Bytes16(r.hw_address1), std::string(16, '\0'));
         EXPECT_STREQ(r.name, "");
         EXPECT_STREQ(r.path, "");
         EXPECT_STREQ(r.text1, "");
         EXPECT_STREQ(r.text2, "");
         EXPECT_STREQ(r.text4, "");
       }},
  };
  for (const Case& c : cases) {
    TrafficArgs a;
    c.change(a);
    ASSERT_EQ(SubmitV2(a), 0) << c.what;
  }
  // The long texts go in through the short form as record 5, after the four table rows. That one
  // record then covers both the cutting of texts and the values the short form fills in.
  TrafficArgs long_texts;
  long_texts.name = long_name.c_str();
  long_texts.path = long_path.c_str();
  ASSERT_EQ(SubmitV1(long_texts), 0);

  uint64_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(*Read(number++));
  }
  // The loop has left the number at 5. The name is cut from 80 characters to 64 and the path from
  // 800 to 780.
  auto r = Read(number);
  EXPECT_EQ(std::string(r->name), std::string(64, 'n'));
  EXPECT_EQ(std::string(r->path), std::string(780, 'p'));
  // The argument set says 23 here, so reading 2 shows that the short form supplies its own family.
  EXPECT_EQ(r->family1, 2u);
  EXPECT_EQ(r->family2, 2u);
  const uint16_t zero[8] = {};
  EXPECT_EQ(std::memcmp(r->address1, zero, 16), 0);
  EXPECT_EQ(std::memcmp(r->address2, zero, 16), 0);
}

TEST_F(TrafficSubmission, SwitchOffDropsBothForms) {
  Open();
  ASSERT_EQ(service_->SetLogEnabled(0, kLvTraffic), 0);
  EXPECT_EQ(SubmitV2(TrafficArgs()), 0);
  EXPECT_EQ(SubmitV1(TrafficArgs()), 0);
  EXPECT_EQ(Counters()[kLvTraffic], 0u);
  EXPECT_EQ(service_->GetRecordCount(kLvTraffic), 0u);
}

// A comparison for the damper returns nonzero when two records are alike. This one always says
// they differ, so every submission is held separately.
int32_t NeverAlike(const void*, const void*) { return 0; }
// Only codes 1, 2, 3 and 6 decide; records that differ elsewhere still count as alike. Both
// pointers are cast without a check, so this may be configured for the Traffic log only.
int32_t SameCodes(const void* first, const void* second) {
  const auto* a = static_cast<const TrafficRecord*>(first);
  const auto* b = static_cast<const TrafficRecord*>(second);
  return a->code1 == b->code1 && a->code2 == b->code2 && a->code3 == b->code3 &&
                 a->code6 == b->code6
             ? 1
             : 0;
}

TEST_F(TrafficSubmission, DampingFoldsAndNothingReachesTheFile) {
  Open();
  ParkThread();
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvTraffic, &SameCodes), 0);
  TrafficArgs a;
  ASSERT_EQ(SubmitV2(a), 0);
  ASSERT_EQ(SubmitV2(a), 0);
  EXPECT_EQ(service_->GetRecordCount(kLvTraffic), 0u);
  EXPECT_EQ(peer().TrafficDamper().GetCount(), 1u);
  EXPECT_EQ(Counters()[kLvTraffic], 2u);
}

TEST_F(TrafficSubmission, MoreThanTenThousandHeldRecordsAreFlushedFirst) {
  CaptureSink sink;
  ScopedSink scoped(&sink);
  Open();
  ParkThread();
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvTraffic, &NeverAlike), 0);
  TrafficArgs a;
  for (uint32_t i = 0; i < 10000; ++i) {
    a.code1 = i;
    ASSERT_EQ(SubmitV2(a), 0);
  }
  ASSERT_EQ(peer().TrafficDamper().GetCount(), 10000u);
  a.code1 = 10000;
  ASSERT_EQ(SubmitV2(a), 0);
  EXPECT_EQ(peer().TrafficDamper().GetCount(), 10001u) << "exactly 10000 held: no flush";
  EXPECT_EQ(service_->GetRecordCount(kLvTraffic), 0u);

  a.code1 = 10001;
  ASSERT_EQ(SubmitV2(a), 0);
  EXPECT_EQ(peer().TrafficDamper().GetCount(), 1u) << "only the new record is held";
  EXPECT_EQ(service_->GetTotalRecordCount(kLvTraffic), service_->GetRecordCount(kLvTraffic) + 1);
  EXPECT_GT(service_->GetRecordCount(kLvTraffic), 0u) << "the held records were written";
  const std::string message = "***** lorvan: flush max size 10000 , new size 0\n";
  size_t reports = 0;
  for (const std::string& m : sink.messages()) reports += m == message;
  EXPECT_EQ(reports, 1u);
}

}  // namespace
}  // namespace lorvan
