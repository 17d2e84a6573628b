// AddSystemRecord and the write-and-retry step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "service/service_test_peer.h"
#include "service/text_conversion.h"
#include "submission_fixture.h"

namespace lorvan {
namespace {

using test::ReadBytes;

// Checks go through the service's own reader, so they see what a submission left in the log and
// not merely that the call returned 0.
class SystemSubmission : public test::SubmissionTest {
 protected:
  // A failed read is reported without stopping the test, because gtest's ASSERT macros cannot be
  // used in a function that returns a value. The caller then compares against a value-initialised
  // record.
  std::unique_ptr<SystemRecord> Read(uint64_t number) {
    auto record = std::make_unique<SystemRecord>();
    EXPECT_EQ(service_->ReadSystemRecord(number, record.get()), 0) << "record " << number;
    return record;
  }
};

TEST_F(SystemSubmission, FieldsAreCutToTheirWidths) {
  Open();
  // One byte more than the 65536 a record keeps, so the same buffer serves the cases at the limit
  // and over it.
  const std::vector<uint8_t> data(65537, 0xA5);
  const std::string long_source(40, 's');
  const std::string long_message(1030, 'm');
  // Each row pairs the arguments with what must be read back. For example, 40 's' characters come
  // back as 32 and 1030 'm' characters as 1024, while a negative length or a null data pointer
  // stores no data. The lone E9 byte is not valid UTF-8, so it is read as Windows-1252 and stored
  // as C3 A9.
  struct Case {
    const char* what;
    const char* source;
    const char* message;
    const void* data;
    int32_t data_length;
    std::string source_stored;
    std::string message_stored;
    uint32_t length_stored;
  } cases[] = {
      {"plain", "source", "message", data.data(), 10, "source", "message", 10},
      {"nulls", nullptr, nullptr, nullptr, 0, "", "", 0},
      {"long texts", long_source.c_str(), long_message.c_str(), data.data(), 0,
       std::string(32, 's'), std::string(1024, 'm'), 0},
      {"data at the limit", "a", "b", data.data(), 65536, "a", "b", 65536},
      {"data over the limit", "a", "b", data.data(), 65537, "a", "b", 65536},
      {"negative data length", "a", "b", data.data(), -1, "a", "b", 0},
      {"data length without data", "a", "b", nullptr, 5, "a", "b", 0},
      {"ANSI message", "a", "caf\xE9", nullptr, 0, "a", "caf\xC3\xA9", 0},
  };
  // Row k, counted from 0, submits 3k, 3k+1 and 3k+2 as its codes, so a swapped field or a record
  // under the wrong number shows up. All rows are written before the first is read.
  uint32_t code = 0;
  for (const Case& c : cases) {
    // This must stop the test on failure: a missing record would shift the numbers of the later
    // ones.
    ASSERT_EQ(service_->AddSystemRecord(code, code + 1, c.source, code + 2, c.message, c.data,
                                        c.data_length),
              0)
        << c.what;
    code += 3;
  }
  // The codes restart at 0 to be recomputed in the same order, while record numbers start at 1.
  code = 0;
  uint64_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Read(number++);
    EXPECT_EQ(r->code1, code);
    EXPECT_EQ(r->code2, code + 1);
    EXPECT_EQ(r->code3, code + 2);
    EXPECT_EQ(std::string(r->source_name), c.source_stored);
    EXPECT_EQ(std::string(r->message), c.message_stored);
    EXPECT_EQ(r->data_length, c.length_stored);
    EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + r->data_length),
              std::vector<uint8_t>(c.length_stored, 0xA5));
    code += 3;
  }
  EXPECT_EQ(Counters()[kLvSystem], std::size(cases));
}

// The tab is dropped from both texts, but the CR LF inside the message survives. The second record
// is there to show that this line break does not disturb where the next record is found.
TEST_F(SystemSubmission, TabsCrAndLfInTextsKeepTheLogReadable) {
  Open();
  ASSERT_EQ(service_->AddSystemRecord(1, 2, "so\turce", 3, "line\tone\r\nline two", nullptr, 0), 0);
  ASSERT_EQ(service_->AddSystemRecord(4, 5, "next", 6, "after", nullptr, 0), 0);
  auto first = Read(1);
  EXPECT_EQ(std::string(first->source_name), "source");
  EXPECT_EQ(std::string(first->message), "lineone\r\nline two");
  auto second = Read(2);
  EXPECT_EQ(second->code1, 4u);
  EXPECT_EQ(std::string(second->message), "after");
}

// A dropped submission still returns 0, so callers cannot tell it from a stored one; only the
// counter and the record count show it.
TEST_F(SystemSubmission, SwitchOffDropsAndDoesNotCount) {
  Open();
  ASSERT_EQ(service_->SetLogEnabled(0, kLvSystem), 0);
  EXPECT_EQ(service_->AddSystemRecord(1, 2, "s", 3, "m", nullptr, 0), 0);
  EXPECT_EQ(Counters()[kLvSystem], 0u);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 0u);
  ASSERT_EQ(service_->SetLogEnabled(1, kLvSystem), 0);
  EXPECT_EQ(service_->AddSystemRecord(1, 2, "s", 3, "m", nullptr, 0), 0);
  EXPECT_EQ(Counters()[kLvSystem], 1u);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 1u);
}

// The counter ends at 1 with no record behind it, so a submission is counted even when its text
// conversion throws.
TEST_F(SystemSubmission, ConversionFailureIsCountedButWritesNothing) {
  Open();
  SetConversionFaultForTesting(ConversionFault::kDecode);
  EXPECT_THROW(service_->AddSystemRecord(1, 2, "s", 3, "m", nullptr, 0), ToUnicodeException);
  SetConversionFaultForTesting(ConversionFault::kNone);
  EXPECT_EQ(Counters()[kLvSystem], 1u);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 0u);
}

// The write-and-retry step, seen through System records.
class WriteRetry : public test::SubmissionTest {
 protected:
  // Two records in the System log, then the kind left without a file.
  void LoseTheFile() {
    ASSERT_EQ(service_->AddSystemRecord(1, 0, "a", 0, "first", nullptr, 0), 0);
    ASSERT_EQ(service_->AddSystemRecord(2, 0, "a", 0, "second", nullptr, 0), 0);
    ServiceTestPeer(*impl()).CloseFile(kLvSystem);
  }
  // Two records, then a record count the index cannot hold.
  void BreakTheIndex() {
    ASSERT_EQ(service_->AddSystemRecord(1, 0, "a", 0, "first", nullptr, 0), 0);
    ASSERT_EQ(service_->AddSystemRecord(2, 0, "a", 0, "second", nullptr, 0), 0);
    peer().EditLog(kLvSystem,
                   [](logfile::LogHeader& header, auto&, auto&) { header.record_count = 50; });
  }
  int32_t WriteThird() { return service_->AddSystemRecord(3, 0, "a", 0, "third", nullptr, 0); }
};

// The retry starts an empty log: the third submission becomes record 1 and the two earlier ones
// are no longer counted.
TEST_F(WriteRetry, MissingFileIsRecreatedWithTheFlagOn) {
  Open(/*recreate=*/1);
  LoseTheFile();
  EXPECT_EQ(WriteThird(), 0);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 1u);
  auto record = std::make_unique<SystemRecord>();
  EXPECT_EQ(service_->ReadSystemRecord(1, record.get()), 0) << "numbering starts again";
  EXPECT_EQ(record->code1, 3u);
}

TEST_F(WriteRetry, MissingFileFailsWithTheFlagOff) {
  Open(/*recreate=*/0);
  LoseTheFile();
  EXPECT_EQ(WriteThird(), -108);
  EXPECT_EQ(ServiceTestPeer(*impl()).File(kLvSystem), nullptr);
}

// Unlike a missing file, a bad index costs no records: after the retry, records 1 to 3 carry codes
// 1 to 3.
TEST_F(WriteRetry, UnfollowableIndexIsReadAgainFromTheFileWithTheFlagOn) {
  Open(/*recreate=*/1);
  BreakTheIndex();
  EXPECT_EQ(WriteThird(), 0);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 3u) << "the records in the file are kept";
  auto record = std::make_unique<SystemRecord>();
  for (uint32_t number = 1; number <= 3; ++number) {
    ASSERT_EQ(service_->ReadSystemRecord(number, record.get()), 0);
    EXPECT_EQ(record->code1, number);
  }
}

TEST_F(WriteRetry, AFailedWriteIsTriedOnceMoreAndNoRecordIsLostWithTheFlagOn) {
  Open(/*recreate=*/1);
  for (uint32_t code = 1; code <= 3; ++code) {
    ASSERT_EQ(service_->AddSystemRecord(code, 0, "a", 0, "kept", nullptr, 0), 0);
  }
  // Two kinds of fault at two positions make four passes. Three records exist beforehand, so the
  // passes add codes 4, 5, 6 and 7, and each pass rereads the log from record 1.
  for (platform::FileFault fault : {platform::FileFault::kError, platform::FileFault::kShortWrite}) {
    for (uint64_t n = 1; n <= 2; ++n) {  // the line, then the header
      const uint32_t code = static_cast<uint32_t>(service_->GetRecordCount(kLvSystem) + 1);
      platform::SetFileFaultForTesting(n, fault);
      EXPECT_EQ(service_->AddSystemRecord(code, 0, "a", 0, "again", nullptr, 0), 0);
      // The fault is cleared before the reads, so that they cannot run into it.
      platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
      ASSERT_EQ(service_->GetRecordCount(kLvSystem), code) << "nothing cleared, one record more";
      auto record = std::make_unique<SystemRecord>();
      for (uint32_t number = 1; number <= code; ++number) {
        ASSERT_EQ(service_->ReadSystemRecord(number, record.get()), 0);
        EXPECT_EQ(record->code1, number);
      }
    }
  }
}

// A single fault is enough to fail the submission here, as there is no second try. The last
// submission shows that the log stays usable afterwards.
TEST_F(WriteRetry, AFailedWriteFailsWithTheFlagOff) {
  Open(/*recreate=*/0);
  ASSERT_EQ(service_->AddSystemRecord(1, 0, "a", 0, "kept", nullptr, 0), 0);
  platform::SetFileFaultForTesting(1, platform::FileFault::kError);
  EXPECT_EQ(service_->AddSystemRecord(2, 0, "a", 0, "lost", nullptr, 0), -1);
  platform::SetFileFaultForTesting(0, platform::FileFault::kNone);
  EXPECT_EQ(service_->GetRecordCount(kLvSystem), 1u);
  EXPECT_EQ(service_->AddSystemRecord(2, 0, "a", 0, "again", nullptr, 0), 0);
}

TEST_F(WriteRetry, UnfollowableIndexFailsWithTheFlagOff) {
  Open(/*recreate=*/0);
  BreakTheIndex();
  EXPECT_EQ(WriteThird(), -101);
}

TEST_F(WriteRetry, RecordLongerThanTheDataAreaLeavesTheLogAloneEvenWithTheFlagOn) {
  for (int32_t recreate : {1, 0}) {
    SCOPED_TRACE(recreate);
    Open(recreate);
    ASSERT_EQ(service_->AddSystemRecord(1, 0, "a", 0, "kept", nullptr, 0), 0);
    ASSERT_EQ(service_->AddSystemRecord(2, 0, "a", 0, "kept too", nullptr, 0), 0);
    const std::string before = ReadBytes(Path(kLvSystem));
    const std::vector<uint8_t> data(5000, 'x');
    peer().EditLog(kLvSystem,
                   [](logfile::LogHeader& header, auto&, auto&) { header.max_size = 4096; });
    EXPECT_EQ(service_->AddSystemRecord(3, 0, "a", 0, "too long", data.data(), 5000), -102);
    EXPECT_EQ(service_->GetRecordCount(kLvSystem), 2u);
    EXPECT_EQ(ReadBytes(Path(kLvSystem)), before) << "nothing is cleared";
    Close();
    std::filesystem::remove(Path(kLvSystem));
  }
}

}  // namespace
}  // namespace lorvan
