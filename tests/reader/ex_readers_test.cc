// The extended Security and Traffic readers: numbering past the file's
// newest record runs on into the entries the dampers hold.
#include <gtest/gtest.h>

#include <string>

#include "reader/log_image.h"

namespace lorvan::test {
namespace {

// The comparison handed to the damper. It returns 0 for any pair, and the entries held below stay
// separate, so each one adds to the total count.
int32_t NeverAlike(const void*, const void*) { return 0; }

// Only code1 and the message vary, which is enough to tell the records apart when they are read
// back.
int32_t AddSecurity(ILorvan* service, uint32_t code1, const char* message) {
  return service->AddSecurityRecord(code1, 2, message, 3, 4, "name", 5, 6, 7, 0, 0, 0, "path",
                                    nullptr, 0, nullptr, nullptr, "t1", "t2", "t3", 0);
}

int32_t AddTraffic(ILorvan* service, uint32_t code1, const char* name) {
  return service->AddTrafficRecord(code1, code1 * 3, code1 * 5, name, code1 * 7, 5, 6, 0, 0, 0,
                                   "path", 7, 8, 9, "t1", nullptr, nullptr, nullptr, "t2", "t3",
                                   "t4");
}

// service_ is borrowed: LogDir owns the service and deletes it in its destructor or at the next
// Open, after which the old pointer must not be used.
class ExReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = logs_.Open();
    ASSERT_NE(service_, nullptr);
  }
  LogDir logs_;
  ILorvan* service_ = nullptr;
};

TEST_F(ExReaders, SecurityNumbersRunOnIntoTheDamper) {
  ASSERT_EQ(AddSecurity(service_, 1, "in the file 1"), 0);
  ASSERT_EQ(AddSecurity(service_, 2, "in the file 2"), 0);
  // Held for an hour: nothing falls due during the test.
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvSecurity, &NeverAlike), 0);
  // The damper now takes new records, so the file keeps its two while the total rises to 4.
  ASSERT_EQ(AddSecurity(service_, 3, "held 1"), 0);
  ASSERT_EQ(AddSecurity(service_, 4, "held 2"), 0);
  ASSERT_EQ(service_->GetRecordCount(kLvSecurity), 2u);
  const uint64_t total = service_->GetTotalRecordCount(kLvSecurity);
  ASSERT_EQ(total, 4u);

  const char* const want[] = {"in the file 1", "in the file 2", "held 1", "held 2"};
  for (uint64_t n = 1; n <= total; ++n) {
    HostBuffer<SecurityRecord> r;
    ASSERT_EQ(service_->ReadSecurityRecordEx(n, r.get()), 0) << n;
    EXPECT_EQ(Text(r->message), want[n - 1]);
    // code1 was given as 1 to 4 in the order of adding, so it equals the record number in the file
    // and in the damper alike.
    EXPECT_EQ(r->code1, n);
  }
  HostBuffer<SecurityRecord> r;
  // Number 0 lies below the oldest record and gives -104, but a number past the last held entry,
  // here 5, gives -1.
  EXPECT_EQ(service_->ReadSecurityRecordEx(0, r.get()), -104);
  EXPECT_EQ(service_->ReadSecurityRecordEx(total + 1, r.get()), -1);
  // The plain reader stops at the file.
  EXPECT_EQ(service_->ReadSecurityRecord(3, r.get()), -104);
}

TEST_F(ExReaders, TrafficNumbersRunOnIntoTheDamper) {
  ASSERT_EQ(AddTraffic(service_, 1, "file"), 0);
  // The first record was added before this call and went to the file. The two after it are held,
  // so the file counts 1 and the total is 3.
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvTraffic, &NeverAlike), 0);
  ASSERT_EQ(AddTraffic(service_, 2, "held a"), 0);
  ASSERT_EQ(AddTraffic(service_, 3, "held b"), 0);
  ASSERT_EQ(service_->GetRecordCount(kLvTraffic), 1u);
  const uint64_t total = service_->GetTotalRecordCount(kLvTraffic);
  ASSERT_EQ(total, 3u);

  const char* const want[] = {"file", "held a", "held b"};
  for (uint64_t n = 1; n <= total; ++n) {
    HostBuffer<TrafficRecord> r;
    ASSERT_EQ(service_->ReadTrafficRecordEx(n, r.get()), 0) << n;
    EXPECT_EQ(Text(r->name), want[n - 1]);
  }
  HostBuffer<TrafficRecord> r;
  EXPECT_EQ(service_->ReadTrafficRecordEx(0, r.get()), -104);
  EXPECT_EQ(service_->ReadTrafficRecordEx(total + 1, r.get()), -1);
}

// An entry a damper holds reads as the record it becomes once written:
// flag 1 or 0, no tabs in its texts.  Read again from the file after the
// damper let it go, it gives the same fields.
TEST_F(ExReaders, HeldEntriesReadAsTheyWillBeWritten) {
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvSecurity, &NeverAlike), 0);
  ASSERT_EQ(service_->ConfigureDamper(1, 3600, 3600, kLvTraffic, &NeverAlike), 0);
  const uint8_t data[3] = {'\t', '\r', '\n'};
  ASSERT_EQ(service_->AddSecurityRecordV4(1, 2, "m\tx", 3, 4, "na\tme", 5, 6, 7, 0, 0, 0, "p\tq",
                                          data, sizeof data, nullptr, nullptr, "t1", "t2",
                                          "t\t3\r", 23, nullptr, 8, 2, nullptr, 9, 10, "t4", 11,
                                          "l1", "l2\t", "t5\t", 255),
            0);
  ASSERT_EQ(service_->AddTrafficRecord(1, 2, 3, "n\tm", 4, 5, 6, 0, 0, 0, "p\nX\t", 7, 8, 9, "t1",
                                       nullptr, nullptr, nullptr, "t2", "t3", "t4"),
            0);
  ASSERT_EQ(service_->GetRecordCount(kLvSecurity), 0u);
  HostBuffer<SecurityRecord> held;
  ASSERT_EQ(service_->ReadSecurityRecordEx(1, held.get()), 0);
  EXPECT_EQ(held->flag, 1);
  EXPECT_EQ(Text(held->message), "mx");
  EXPECT_EQ(Text(held->text3), "t3\r");
  EXPECT_EQ(Text(held->text5), "t5");
  EXPECT_EQ(Raw(held->data, held->data_length), Raw(data, sizeof data));
  EXPECT_TRUE(Untouched(held->reserved));
  HostBuffer<TrafficRecord> held_traffic;
  ASSERT_EQ(service_->ReadTrafficRecordEx(1, held_traffic.get()), 0);
  EXPECT_EQ(Text(held_traffic->path).find('\t'), std::string::npos);
  EXPECT_EQ(Text(held_traffic->path).substr(0, 3), "p\nX");

  // Closing the service writes what the dampers hold.
  service_ = logs_.Open();
  ASSERT_NE(service_, nullptr);
  ASSERT_EQ(service_->GetRecordCount(kLvSecurity), 1u);
  HostBuffer<SecurityRecord> written;
  ASSERT_EQ(service_->ReadSecurityRecord(1, written.get()), 0);
  written->time = held->time;  // stamped by the writer
  ExpectSameSecurity(*held, *written);
  HostBuffer<TrafficRecord> written_traffic;
  ASSERT_EQ(service_->ReadTrafficRecord(1, written_traffic.get()), 0);
  written_traffic->time = held_traffic->time;
  ExpectSameTraffic(*held_traffic, *written_traffic);
}

TEST_F(ExReaders, BelowTheOldestAfterTheFileWrapped) {
  // A file whose oldest live record is number 5: 4 and below give -104,
  // the live numbers read from the file, and with an empty damper the
  // number after the newest gives -1.
  auto r5 = SampleSecurity(5), r6 = SampleSecurity(6);
  // Last number 6 with two lines makes the live numbers 5 and 6, since the first is 6 - 2 + 1.
  logs_.Write(kLvSecurity, UnwrappedLog(kLvSecurity, {SecurityLine(*r5), SecurityLine(*r6)}, 6));
  // SetUp already opened a service. Open deletes it and a new one loads the file just written, so
  // service_ must be assigned again.
  service_ = logs_.Open();
  ASSERT_NE(service_, nullptr);
  HostBuffer<SecurityRecord> r;
  EXPECT_EQ(service_->ReadSecurityRecordEx(4, r.get()), -104);
  EXPECT_EQ(service_->ReadSecurityRecordEx(1, r.get()), -104);
  ASSERT_EQ(service_->ReadSecurityRecordEx(5, r.get()), 0);
  ExpectSameSecurity(*r5, *r);
  ASSERT_EQ(service_->ReadSecurityRecordEx(6, r.get()), 0);
  ExpectSameSecurity(*r6, *r);
  EXPECT_EQ(service_->ReadSecurityRecordEx(7, r.get()), -1);
}

}  // namespace
}  // namespace lorvan::test
