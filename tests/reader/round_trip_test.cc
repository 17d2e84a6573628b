// Records written by the record writer and by the submission operations
// read back equal, field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logfile/line_format.h"
#include "platform/platform.h"
#include "reader/log_image.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"
#include "support/fake_clock.h"

namespace lorvan::test {
namespace {

// Writes log records and reads them back through the public read calls, comparing what returns
// with what went in. Two paths are driven: whole record structures handed to WriteLogRecord on the
// service class, and argument lists handed to the Add calls of the interface. The fixture opens a
// service for each test under a clock fixed at kNow, so the expected time is a constant. Samples
// are generated from a number, so an expected record can be built again rather than stored. Packet
// submissions pass through a queue and must be flushed before they can be read.
constexpr uint64_t kNow = 0x01da3b0000000000ull;  // a fixed write time

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = logs_.Open();
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override { logs_.Close(); }
  // The downcast holds only as long as Open hands out a CLorvan; WriteLogRecord and
  // FlushPacketQueue are called through that class.
  CLorvan* impl() { return static_cast<CLorvan*>(service_); }

  // Declared before logs_, so the clock is built first and destroyed last and outlives the logs
  // that depend on it.
  FakeClock clock_{kNow};  // every record is written at kNow
  LogDir logs_;
  ILorvan* service_ = nullptr;
};

// Every text field of the record filled to its capacity, and the data
// field, when it has one, to its maximum.
template <typename Record>
void FillToCapacity(uint32_t kind, Record* record) {
  // Neighbouring fields get different letters, so a reader that shifts or swaps two fields is
  // caught even when their sizes agree. After 'z' the letters start again at 'a'.
  char letter = 'a';
  for (const logfile::LineField& field : logfile::TextFields(kind)) {
    char* text = reinterpret_cast<char*>(record) + field.offset;
    // One byte is kept for the terminator: a field of 8 bytes gets 7 letters and a NUL, the
    // longest text it can hold.
    std::memset(text, letter, field.size - 1);
    text[field.size - 1] = '\0';
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
  }
  for (const logfile::LineField& field : logfile::LineFields(kind)) {
    if (field.form != logfile::FieldForm::kData) continue;
    auto* bytes = reinterpret_cast<uint8_t*>(record) + field.offset;
    // The five bytes repeat as tab, CR, LF, NUL, 'x', so byte 5 is a tab again; the modulus keeps
    // the literal's own terminator out. Data, unlike text, must come back with its tabs and line
    // breaks.
    for (uint32_t i = 0; i < field.size; ++i) bytes[i] = static_cast<uint8_t>("\t\r\n\0x"[i % 5]);
    // The count lies at a byte offset in an untyped view of the record, so its four bytes are
    // copied in rather than assigned.
    std::memcpy(reinterpret_cast<uint8_t*>(record) + field.count_offset, &field.size, 4);
  }
}

// Takes over the sample, writes a copy of it and compares the record read back with the untouched
// original. A failed ASSERT returns from this helper only, so the caller goes on to the next kind.
template <typename Record, typename Read, typename Same>
void WriteAndReadBack(CLorvan* service, uint32_t kind, std::unique_ptr<Record> sample, Read read,
                      Same same) {
  sample->time = kNow;
  Record written = *sample;  // the writer strips tabs in place
  ASSERT_EQ(service->WriteLogRecord(kind, &written), 0) << kind;
  // The number is taken from the log header just after the write, because the log may already hold
  // records: the full-capacity pass reads number 2, not 1.
  const uint64_t number = ServiceTestPeer(*service).Header(kind).last_record_number;
  HostBuffer<Record> got;
  ASSERT_EQ(read(number, got.get()), 0) << kind;
  same(*sample, *got);
  EXPECT_TRUE(Untouched(got->reserved)) << kind;
  EXPECT_TRUE(got.GuardIntact()) << kind;
}

TEST_F(RoundTrip, WriterLinesOfEveryKindReadBack) {
  // Both passes use the same open service. The samples are made anew in each, since
  // WriteAndReadBack consumes them.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full capacity" : "sample");
    auto system = SampleSystem(1);
    auto security = SampleSecurity(1);
    auto traffic = SampleTraffic(1);
    auto packet = SamplePacket(1);
    auto audit = SampleAudit(1);
    if (full) {
      FillToCapacity(kLvSystem, system.get());
      FillToCapacity(kLvSecurity, security.get());
      FillToCapacity(kLvTraffic, traffic.get());
      FillToCapacity(kLvPacket, packet.get());
      FillToCapacity(kLvAudit, audit.get());
    }
    WriteAndReadBack(impl(), kLvSystem, std::move(system),
                     [&](uint64_t n, SystemRecord* r) { return service_->ReadSystemRecord(n, r); },
                     ExpectSameSystem);
    WriteAndReadBack(impl(), kLvSecurity, std::move(security),
                     [&](uint64_t n, SecurityRecord* r) { return service_->ReadSecurityRecord(n, r); },
                     ExpectSameSecurity);
    WriteAndReadBack(impl(), kLvTraffic, std::move(traffic),
                     [&](uint64_t n, TrafficRecord* r) { return service_->ReadTrafficRecord(n, r); },
                     ExpectSameTraffic);
    WriteAndReadBack(impl(), kLvPacket, std::move(packet),
                     [&](uint64_t n, PacketRecord* r) { return service_->ReadPacketRecord(n, r); },
                     ExpectSamePacket);
    WriteAndReadBack(impl(), kLvAudit, std::move(audit),
                     [&](uint64_t n, AuditRecord* r) { return service_->ReadAuditRecord(n, r); },
                     ExpectSameAudit);
  }
}

TEST_F(RoundTrip, WrappedLogReadsEveryLiveNumber) {
  // Enough System records to wrap the default 512 KiB file several times.
  uint64_t written = 0;
  for (uint32_t i = 0; i < 3000; ++i) {
    auto r = SampleSystem(i);
    // Lengths run from 200 to 799 without a short cycle: i = 16 gives 792 and i = 17 gives 229.
    // Records of uneven size make the write position meet old records at changing offsets.
    r->data_length = 200 + (i * 37) % 600;
    ASSERT_EQ(impl()->WriteLogRecord(kLvSystem, r.get()), 0);
    ++written;
  }
  // Proves that the log really wrapped; otherwise the checks below would pass without testing it.
  ASSERT_GT(ServiceTestPeer(*impl()).Header(kLvSystem).wrap_index, 0u);
  uint64_t first = 0;
  ASSERT_EQ(service_->GetFirstRecordNumber(kLvSystem, &first), 0);
  const uint64_t count = service_->GetRecordCount(kLvSystem);
  // Live numbers have no gaps and end at the last one written: if the first were 2001, the count
  // would have to be 1000.
  ASSERT_EQ(first + count - 1, written);
  for (uint64_t n = first; n <= written; ++n) {
    // Numbers start at 1 and the loop above at 0, so record n was made from n - 1. Record 3000 has
    // 200 + (2999 * 37) % 600 = 763 data bytes.
    auto want = SampleSystem(static_cast<uint32_t>(n - 1));
    want->data_length = 200 + ((n - 1) * 37) % 600;
    want->time = kNow;
    HostBuffer<SystemRecord> got;
    ASSERT_EQ(service_->ReadSystemRecord(n, got.get()), 0) << n;
    ExpectSameSystem(*want, *got);
  }
  HostBuffer<SystemRecord> got;
  // The number just below the live range has been overwritten and the one just above was never
  // given out; both answer -104, kLvNotLive.
  EXPECT_EQ(service_->ReadSystemRecord(first - 1, got.get()), -104);
  EXPECT_EQ(service_->ReadSystemRecord(written + 1, got.get()), -104);

  // The same after reopening: the index rebuilt from the file agrees.
  service_ = logs_.Open();
  ASSERT_NE(service_, nullptr);
  // Two numbers at each end of the live range are enough here, since an index off by one record
  // would show there.
  for (uint64_t n : {first, first + 1, written - 1, written}) {
    auto want = SampleSystem(static_cast<uint32_t>(n - 1));
    want->data_length = 200 + ((n - 1) * 37) % 600;
    want->time = kNow;
    HostBuffer<SystemRecord> again;
    ASSERT_EQ(service_->ReadSystemRecord(n, again.get()), 0) << n;
    ExpectSameSystem(*want, *again);
  }
}

TEST_F(RoundTrip, SubmittedRecordsReadBack) {
  // Sixteen bytes mixing tabs, CR, LF and NUL with plain values. They also serve directly as the
  // 16-byte value fields further down.
  const uint8_t awkward[] = {'\t', '\r', '\n', 0, 'a', '\t', 0, '\n', 0xff, '\r',
                             ' ',  '\t', 0,    1, 2,   '\n'};
  std::string data(3000, '\0');
  // 3000 is 187 * 16 + 8, so the data ends with awkward[7], a line feed just before the line's own
  // end.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(awkward[i % 16]);

  ASSERT_EQ(service_->AddSystemRecord(1, 2, "src\tname", 3, "a message\twith a tab", data.data(),
                                      static_cast<int32_t>(data.size())),
            0);
  HostBuffer<SystemRecord> system;
  ASSERT_EQ(service_->ReadSystemRecord(1, system.get()), 0);
  EXPECT_EQ(system->time, kNow);
  EXPECT_EQ(system->code1, 1u);
  EXPECT_EQ(system->code2, 2u);
  EXPECT_EQ(system->code3, 3u);
  // Texts lose their tabs on the way in, while the data compared below keeps its tabs.
  EXPECT_EQ(Text(system->source_name), "srcname");
  EXPECT_EQ(Text(system->message), "a messagewith a tab");
  EXPECT_EQ(Raw(system->data, system->data_length), data);

  // The addresses are passed and compared as 16 raw bytes, so the byte order of the machine does
  // not affect the result.
  const uint16_t address1[8] = {1, 2, 3, 4, 5, 6, 7, 0xffff};
  const uint16_t address2[8] = {0xfe80, 0, 0, 0, 0, 0, 0, 1};
  const std::string text3(256, 't');
  // The numbers differ from their neighbours so that exchanged arguments show up. Only the first
  // 2000 of the 3000 data bytes are submitted.
  ASSERT_EQ(service_->AddSecurityRecordV4(
                11, 12, "security\tmessage", 13, 14, "name", 15, 16, 17, 0x1111, 0x2222, 3,
                "C:\\path", data.data(), 2000, awkward, awkward + 0, "text one", "text two",
                text3.c_str(), 23, reinterpret_cast<const uint8_t*>(address1), 18, 2,
                reinterpret_cast<const uint8_t*>(address2), 19, 20, "text four", 21,
                "long one", "long two", "text five", 1),
            0);
  HostBuffer<SecurityRecord> security;
  ASSERT_EQ(service_->ReadSecurityRecord(1, security.get()), 0);
  const SecurityRecord& s = *security;
  EXPECT_EQ(s.time, kNow);
  EXPECT_EQ(Text(s.message), "securitymessage");
  EXPECT_EQ(s.code7, 17u);
  EXPECT_EQ(s.first_time, 0x1111u);
  EXPECT_EQ(s.last_time, 0x2222u);
  EXPECT_EQ(s.repeat_count, 3u);
  EXPECT_EQ(Raw(s.data, s.data_length), data.substr(0, 2000));
  EXPECT_EQ(Raw(s.value1, 16), Raw(awkward, 16));
  EXPECT_EQ(Raw(s.value2, 16), Raw(awkward, 16));
  EXPECT_EQ(Text(s.text1), "text one");
  EXPECT_EQ(Text(s.text3), text3);
  EXPECT_EQ(s.family1, 23u);
  EXPECT_EQ(s.family2, 2u);
  EXPECT_EQ(s.code8, 18u);
  EXPECT_EQ(s.code9, 19u);
  EXPECT_EQ(s.code10, 20u);
  EXPECT_EQ(s.code11, 21u);
  EXPECT_EQ(Raw(s.address1, 16), Raw(address1, 16));
  EXPECT_EQ(Raw(s.address2, 16), Raw(address2, 16));
  EXPECT_EQ(Text(s.text4), "text four");
  EXPECT_EQ(Text(s.long_text1), "long one");
  EXPECT_EQ(Text(s.long_text2), "long two");
  EXPECT_EQ(Text(s.text5), "text five");
  // No argument supplies the product version; the service fills it in, and here it only has to be
  // present.
  EXPECT_FALSE(Text(s.product_version).empty());
  EXPECT_EQ(s.flag, 1);

  const uint8_t hw1[16] = {'\r', '\n', '\t', 0, 0x10, 0x20};
  const uint8_t hw2[16] = {0, '\t', 0, '\r', 0, '\n'};
  // The families are the reverse of the Security submission's, 2 before 23, and both addresses
  // must still return all 16 bytes.
  ASSERT_EQ(service_->AddTrafficRecordV2(1, 2, 3, "tname", 4, 5, 6, 0x33, 0x44, 7, "tpath", 8, 9,
                                         10, "t1", awkward, hw1, hw2, "t2", "t3", "t4", 2,
                                         reinterpret_cast<const uint8_t*>(address1), 23,
                                         reinterpret_cast<const uint8_t*>(address2)),
            0);
  HostBuffer<TrafficRecord> traffic;
  ASSERT_EQ(service_->ReadTrafficRecord(1, traffic.get()), 0);
  EXPECT_EQ(traffic->time, kNow);
  EXPECT_EQ(Text(traffic->name), "tname");
  EXPECT_EQ(Text(traffic->path), "tpath");
  EXPECT_EQ(traffic->code9, 10u);
  EXPECT_EQ(Raw(traffic->value, 16), Raw(awkward, 16));
  EXPECT_EQ(Raw(traffic->hw_address1, 16), Raw(hw1, 16));
  EXPECT_EQ(Raw(traffic->hw_address2, 16), Raw(hw2, 16));
  EXPECT_EQ(Text(traffic->text4), "t4");
  EXPECT_EQ(traffic->family1, 2u);
  EXPECT_EQ(traffic->family2, 23u);
  EXPECT_EQ(Raw(traffic->address1, 16), Raw(address1, 16));
  EXPECT_EQ(Raw(traffic->address2, 16), Raw(address2, 16));

  // All eight bytes differ, so a lost or exchanged half of the 64-bit value is noticed.
  const uint64_t value4 = 0xabcdef0123456789ull;
  ASSERT_EQ(service_->AddAuditRecord(1, 2, 3, 4, "audit\tmessage", "n1", 5, 6, 7, 8, "n2", 9,
                                     "p1", 10, "p2", "n3", "n4", &value4, "text", "n5", "n6", 11),
            0);
  HostBuffer<AuditRecord> audit;
  ASSERT_EQ(service_->ReadAuditRecord(1, audit.get()), 0);
  const AuditRecord& a = *audit;
  EXPECT_EQ(a.time, kNow);
  EXPECT_EQ(Text(a.message), "auditmessage");
  EXPECT_EQ(a.value3, 7u);
  EXPECT_EQ(a.code5, 8u);
  EXPECT_EQ(Text(a.name3), "n3");
  EXPECT_EQ(Text(a.name4), "n4");
  EXPECT_EQ(a.value4, value4);
  EXPECT_EQ(Text(a.name6), "n6");
  EXPECT_EQ(a.code8, 11u);

  // A result of 0 means only that the record was queued; the flush below has to come before the
  // read.
  ASSERT_EQ(service_->AddPacketRecordV2(1, 2, 3, "p\tname", 4, 5, 6, "ppath", "ptext", awkward,
                                        data.data(), 1520, 7, 8, 23,
                                        reinterpret_cast<const uint8_t*>(address1), 2,
                                        reinterpret_cast<const uint8_t*>(address2)),
            0);
  // The queue is drained by the maintenance thread; drain it here instead of
  // waiting for a tick (a drain that finds the queue empty writes nothing).
  static_cast<CLorvan*>(service_)->FlushPacketQueue();
  HostBuffer<PacketRecord> packet;
  ASSERT_EQ(service_->ReadPacketRecord(1, packet.get()), 0);
  const PacketRecord& p = *packet;
  EXPECT_EQ(p.time, kNow);
  EXPECT_EQ(Text(p.name), "pname");
  EXPECT_EQ(Text(p.path), "ppath");
  EXPECT_EQ(Text(p.text), "ptext");
  EXPECT_EQ(p.code6, 6u);
  EXPECT_EQ(p.code7, 7u);
  EXPECT_EQ(p.code8, 8u);
  EXPECT_EQ(Raw(p.data, p.data_length), data.substr(0, 1520));
  EXPECT_EQ(Raw(p.value, 16), Raw(awkward, 16));
  EXPECT_EQ(p.family1, 23u);
  EXPECT_EQ(p.family2, 2u);
  EXPECT_EQ(Raw(p.address1, 16), Raw(address1, 16));
  EXPECT_EQ(Raw(p.address2, 16), Raw(address2, 16));
}

}  // namespace
}  // namespace lorvan::test
