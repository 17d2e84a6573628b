// AddAuditRecord.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/text_conversion.h"
#include "submission_fixture.h"

namespace lorvan {
namespace {

// Submits audit records through the service and reads them back by number, to show what is stored,
// cut, dropped, counted or held in the damper. A test opens the service, changes the few arguments
// it cares about and submits them; the defaults differ from field to field, so that two swapped
// fields show up. The submission counter and the number of records in the log are checked
// separately, because damping makes them differ.
struct AuditArgs {
  uint32_t code1 = 0x41, code2 = 0x42, code3 = 0x43, code4 = 0x44;
  std::string message = "audit message";
  const char* name1 = "name one";
  uint64_t value1 = 0x1111222233334444ull, value2 = 2, value3 = 0xFFFFFFFFFFFFFFFFull;
  uint32_t code5 = 0x45;
  const char* name2 = "name two";
  uint32_t code6 = 0x46;
  const char* path1 = "C:\\one";
  uint32_t code7 = 0x47;
  const char* path2 = "C:\\two";
  const char* name3 = "name three";
  const char* name4 = "name four";
  // The pointer below refers to this object's own storage, so a copied AuditArgs would still point
  // into the one it was copied from. Pass it by reference.
  uint64_t value4_storage = 0xABCDEF0123ull;
  const uint64_t* value4 = &value4_storage;
  const char* text = "text";
  const char* name5 = "name five";
  const char* name6 = "name six";
  uint32_t code8 = 0x48;
};

class AuditSubmission : public test::SubmissionTest {
 protected:
  // The message is a std::string here and can't be null; a test that needs a null message calls
  // the service directly.
  int32_t Submit(const AuditArgs& a) {
    return service_->AddAuditRecord(a.code1, a.code2, a.code3, a.code4, a.message.c_str(),
                                    a.name1, a.value1, a.value2, a.value3, a.code5, a.name2,
                                    a.code6, a.path1, a.code7, a.path2, a.name3, a.name4,
                                    a.value4, a.text, a.name5, a.name6, a.code8);
  }
  // A failed read is reported but the record is still returned, so the caller's own checks run
  // too.
  std::unique_ptr<AuditRecord> Read(uint64_t number) {
    auto record = std::make_unique<AuditRecord>();
    EXPECT_EQ(service_->ReadAuditRecord(number, record.get()), 0) << "record " << number;
    return record;
  }
};

TEST_F(AuditSubmission, EveryField) {
  Open();
  AuditArgs a;
  ASSERT_EQ(Submit(a), 0);
  auto r = Read(1);
  EXPECT_EQ(r->code1, a.code1);
  EXPECT_EQ(r->code2, a.code2);
  EXPECT_EQ(r->code3, a.code3);
  EXPECT_EQ(r->code4, a.code4);
  EXPECT_EQ(std::string(r->message), a.message);
  EXPECT_STREQ(r->name1, a.name1);
  EXPECT_EQ(r->value1, a.value1);
  EXPECT_EQ(r->value2, a.value2);
  EXPECT_EQ(r->value3, a.value3);
  EXPECT_EQ(r->code5, a.code5);
  EXPECT_STREQ(r->name2, a.name2);
  EXPECT_EQ(r->code6, a.code6);
  EXPECT_STREQ(r->path1, a.path1);
  EXPECT_EQ(r->code7, a.code7);
  EXPECT_STREQ(r->path2, a.path2);
  EXPECT_STREQ(r->name3, a.name3);
  EXPECT_STREQ(r->name4, a.name4);
  EXPECT_EQ(r->value4, a.value4_storage);
  EXPECT_STREQ(r->text, a.text);
  EXPECT_STREQ(r->name5, a.name5);
  EXPECT_STREQ(r->name6, a.name6);
  EXPECT_EQ(r->code8, a.code8);
  EXPECT_EQ(Counters()[kLvAudit], 1u);
}

TEST_F(AuditSubmission, TextsAreCutAndNullsStoreEmptyFields) {
  Open();
  const std::string path800(800, 'p');
  const std::string name256(256, 'n');
  const std::string long_text(600, 't');
  AuditArgs cut;
  // Each text is longer than its field except name1: 5000 bytes are cut to 4096, the path from 800
  // to 780 and the text from 600 to 512.
  cut.message.assign(5000, 'm');
  cut.path1 = path800.c_str();
  cut.name1 = name256.c_str();
  cut.text = long_text.c_str();
  ASSERT_EQ(Submit(cut), 0);
  ASSERT_EQ(service_->AddAuditRecord(1, 2, 3, 4, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0,
                                     nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0),
            0);
  // The single byte EF goes in and the two bytes C3 AF, its UTF-8 form, come out.
  AuditArgs ansi;
  ansi.message = "na\xEFve";
  ASSERT_EQ(Submit(ansi), 0);

  auto r = Read(1);
  EXPECT_EQ(std::string(r->message), std::string(4096, 'm'));
  EXPECT_EQ(std::string(r->path1), std::string(780, 'p'));
  EXPECT_EQ(std::string(r->name1), name256) << "exactly 256 bytes fit";
  EXPECT_EQ(std::string(r->text), std::string(512, 't'));
  auto n = Read(2);
  EXPECT_STREQ(n->message, "");
  EXPECT_STREQ(n->name1, "");
  EXPECT_STREQ(n->path2, "");
  EXPECT_STREQ(n->name6, "");
  EXPECT_EQ(n->value4, 0u) << "a null fourth value stores 0";
  EXPECT_STREQ(Read(3)->message, "na\xC3\xAFve");
}

TEST_F(AuditSubmission, SwitchOffDropsAndDoesNotCount) {
  Open();
  ASSERT_EQ(service_->SetLogEnabled(0, kLvAudit), 0);
  // A dropped record still returns 0, so only the counter and the record count show that nothing
  // was stored.
  EXPECT_EQ(Submit(AuditArgs()), 0);
  EXPECT_EQ(Counters()[kLvAudit], 0u);
  EXPECT_EQ(service_->GetRecordCount(kLvAudit), 0u);
}

TEST_F(AuditSubmission, ConversionFailureIsNotCounted) {
  Open();
  SetConversionFaultForTesting(ConversionFault::kDecode);
  EXPECT_THROW(Submit(AuditArgs()), ToUnicodeException);
  // The fault outlives the call, so it is taken back before anything else runs; the check above is
  // not fatal, so this line is reached even if it fails.
  SetConversionFaultForTesting(ConversionFault::kNone);
  EXPECT_EQ(Counters()[kLvAudit], 0u);
  EXPECT_EQ(service_->GetRecordCount(kLvAudit), 0u);
}

// The damper's likeness test: 1 means alike. Only the first code is compared, so records with
// different messages can still be merged.
int32_t SameFirstCode(const void* first, const void* second) {
  return static_cast<const AuditRecord*>(first)->code1 ==
                 static_cast<const AuditRecord*>(second)->code1
             ? 1
             : 0;
}

TEST_F(AuditSubmission, DampedRecordShowsTheNewestLikeRecord) {
  Open();
  ParkThread();
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvAudit, &SameFirstCode), 0);
  AuditArgs a;
  ASSERT_EQ(Submit(a), 0);
  a.message = "newest";
  ASSERT_EQ(Submit(a), 0);
  EXPECT_EQ(service_->GetRecordCount(kLvAudit), 0u);
  ASSERT_EQ(peer().EventDamper(kLvAudit).GetCount(), 1u);
  // Switched off, the next direct write is followed by the held entry.
  ASSERT_EQ(service_->ConfigureDamper(0, 0, 0, kLvAudit, nullptr), 0);
  AuditArgs direct;
  direct.code1 = 7;
  ASSERT_EQ(Submit(direct), 0);
  ASSERT_EQ(service_->GetRecordCount(kLvAudit), 2u);
  EXPECT_EQ(Read(1)->code1, 7u);
  EXPECT_STREQ(Read(2)->message, "newest");
  EXPECT_EQ(Counters()[kLvAudit], 3u);
}

}  // namespace
}  // namespace lorvan
