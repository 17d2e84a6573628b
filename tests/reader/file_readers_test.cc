// Reading records of every kind back by number from files written by hand,
// in the current line forms and in the shorter forms of earlier versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/log_image.h"

namespace lorvan::test {
namespace {

// There is no SetUp here: each test writes its files first and then opens the service, which has
// to find them in place when it is created.
class FileReaders : public ::testing::Test {
 protected:
  LogDir logs_;
};

TEST_F(FileReaders, NumbersMapToTheLiveRecordsOnly) {
  auto r1 = SampleSystem(1), r2 = SampleSystem(2), r3 = SampleSystem(3);
  // With no last number given, UnwrappedLog uses the line count, so these records are numbered 1
  // to 3.
  logs_.Write(kLvSystem, UnwrappedLog(kLvSystem, {SystemLine(*r1), SystemLine(*r2), SystemLine(*r3)}));
  auto p1 = SamplePacket(1), p2 = SamplePacket(2);
  logs_.Write(kLvPacket, UnwrappedLog(kLvPacket, {PacketLine(*p1), PacketLine(*p2)}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);

  const SystemRecord* want[] = {r1.get(), r2.get(), r3.get()};
  for (uint64_t n = 1; n <= 3; ++n) {
    HostBuffer<SystemRecord> got;
    ASSERT_EQ(service->ReadSystemRecord(n, got.get()), 0) << n;
    ExpectSameSystem(*want[n - 1], *got);
    // The readers leave the reserved bytes as the host passed them, and they must not write beyond
    // the record.
    EXPECT_TRUE(Untouched(got->reserved));
    EXPECT_TRUE(got.GuardIntact());
  }
  // One buffer serves the three failing reads, so the Untouched check after them shows that none
  // of them wrote to it.
  HostBuffer<SystemRecord> none;
  EXPECT_EQ(service->ReadSystemRecord(0, none.get()), -104);
  EXPECT_EQ(service->ReadSystemRecord(4, none.get()), -104);
  // The low 32 bits of this number are 0xffffffff, which is still outside 1 to 3.
  EXPECT_EQ(service->ReadSystemRecord(~0ull, none.get()), -104);
  EXPECT_TRUE(Untouched(*none));
  // A null buffer gives -1, even for a number that exists in the file.
  EXPECT_EQ(service->ReadSystemRecord(1, nullptr), -1);
  EXPECT_EQ(service->ReadPacketRecord(1, nullptr), -1);
  EXPECT_EQ(service->ReadSecurityRecordEx(1, nullptr), -1);
  EXPECT_EQ(service->ReadTrafficRecordEx(1, nullptr), -1);

  HostBuffer<PacketRecord> packet;
  // Out of range is -107 for packets, where the System reader gives -104.
  EXPECT_EQ(service->ReadPacketRecord(0, packet.get()), -107);
  EXPECT_EQ(service->ReadPacketRecord(3, packet.get()), -107);
  ASSERT_EQ(service->ReadPacketRecord(2, packet.get()), 0);
  ExpectSamePacket(*p2, *packet);

  // Kinds that were given no file.
  service = logs_.Open({kLvSecurity, kLvTraffic});
  // A kind named in the list gets a null path. The service is still created, and only the reads of
  // that kind fail, with -108.
  ASSERT_NE(service, nullptr);
  HostBuffer<SecurityRecord> security;
  HostBuffer<TrafficRecord> traffic;
  EXPECT_EQ(service->ReadSecurityRecord(1, security.get()), -108);
  EXPECT_EQ(service->ReadTrafficRecord(1, traffic.get()), -108);
}

TEST_F(FileReaders, ReadsThroughTheWrapAndPastTheLowHalfOfTheNumber) {
  // File order: the two newest (numbers 0x1_0000_0004 and ..5) at positions
  // 0 and 1, 10 bytes of slack, then the three oldest (..1 to ..3).
  std::vector<std::unique_ptr<AuditRecord>> records;
  // records[i] is the record with number last - 4 + i, so the vector runs from oldest to newest
  // whatever the order in the file.
  for (uint32_t i = 0; i < 5; ++i) records.push_back(SampleAudit(i + 1));
  // The number needs more than 32 bits: its low half is 5 and its high half is 1.
  const uint64_t last = 0x100000005ull;
  // The slack is eight tabs and a line end, 10 bytes together, which must agree with the slack
  // given in the header below.
  std::string body = AuditLine(*records[3]) + AuditLine(*records[4]) + std::string(8, '\t') +
                     "\r\n" + AuditLine(*records[0]) + AuditLine(*records[1]) +
                     AuditLine(*records[2]);
  // Slack 10, count 5, wrap index 2: the oldest record stands at index position 2, behind the two
  // newest.
  logs_.Write(kLvAudit, HeaderLine(kLvAudit, 524288, 10, 5, 2, last) + body);
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->GetRecordCount(kLvAudit), 5u);

  for (uint64_t n = last - 4; n <= last; ++n) {
    HostBuffer<AuditRecord> got;
    ASSERT_EQ(service->ReadAuditRecord(n, got.get()), 0) << n;
    ExpectSameAudit(*records[n - (last - 4)], *got);
  }
  HostBuffer<AuditRecord> got;
  // Number last - 5 has a low half of 0 and last + 1 has one of 6. Both fall outside the live low
  // halves 1 to 5.
  EXPECT_EQ(service->ReadAuditRecord(last - 5, got.get()), -104);
  EXPECT_EQ(service->ReadAuditRecord(last + 1, got.get()), -104);
  // The readers work with the low 32 bits of the number.
  ASSERT_EQ(service->ReadAuditRecord(1, got.get()), 0);
  // Number 1 has the same low half as 0x100000001, so it yields the oldest record.
  ExpectSameAudit(*records[0], *got);
}

TEST_F(FileReaders, CurrentFormsReadEveryField) {
  auto security = SampleSecurity(7);
  auto traffic = SampleTraffic(7);
  auto audit = SampleAudit(7);
  // The seed 7 only shapes the contents. Each file holds one line, and its record number is 1.
  logs_.Write(kLvSecurity, UnwrappedLog(kLvSecurity, {SecurityLine(*security)}));
  logs_.Write(kLvTraffic, UnwrappedLog(kLvTraffic, {TrafficLine(*traffic)}));
  logs_.Write(kLvAudit, UnwrappedLog(kLvAudit, {AuditLine(*audit)}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);

  HostBuffer<SecurityRecord> s;
  ASSERT_EQ(service->ReadSecurityRecord(1, s.get()), 0);
  ExpectSameSecurity(*security, *s);
  EXPECT_TRUE(Untouched(s->reserved));
  HostBuffer<TrafficRecord> t;
  ASSERT_EQ(service->ReadTrafficRecord(1, t.get()), 0);
  ExpectSameTraffic(*traffic, *t);
  EXPECT_TRUE(Untouched(t->reserved));
  HostBuffer<AuditRecord> a;
  ASSERT_EQ(service->ReadAuditRecord(1, a.get()), 0);
  ExpectSameAudit(*audit, *a);
  EXPECT_TRUE(Untouched(a->reserved));
}

TEST_F(FileReaders, FullCapacityTextsAreFollowedByTheirNextFields) {
  auto r = SampleSecurity(3);
  // One byte is kept for the terminator, so the message fills its field exactly.
  std::string message(sizeof r->message - 1, 'm');
  // A line break inside a text must come back unchanged, so a reader cannot take the first one it
  // meets for the end of the record.
  message[100] = '\r';
  message[101] = '\n';
  std::snprintf(r->message, sizeof r->message, "%s", message.c_str());
  std::snprintf(r->text3, sizeof r->text3, "%s", std::string(256, 'c').c_str());
  std::snprintf(r->long_text2, sizeof r->long_text2, "%s", std::string(2084, 'l').c_str());
  std::snprintf(r->serial_number, sizeof r->serial_number, "%s", std::string(127, 's').c_str());
  r->data_length = sizeof r->data;
  // The factor 31 is odd, so the byte pattern repeats only after 256 bytes. For example, i = 9
  // gives 279, which is stored as 23.
  for (uint32_t i = 0; i < r->data_length; ++i) r->data[i] = static_cast<uint8_t>(i * 31);
  auto s = SampleSystem(3);
  std::snprintf(s->message, sizeof s->message, "%s", std::string(1024, 'q').c_str());
  std::snprintf(s->source_name, sizeof s->source_name, "%s", std::string(32, 'n').c_str());
  // SampleSystem filled only the first 43 bytes for seed 3. The others are still zero and are
  // written and compared as well.
  s->data_length = sizeof s->data;
  // The second line shows that the reader finds the end of the full first one: a wrong length
  // would spoil record 2.
  logs_.Write(kLvSecurity, UnwrappedLog(kLvSecurity, {SecurityLine(*r), SecurityLine(*SampleSecurity(4))}));
  logs_.Write(kLvSystem, UnwrappedLog(kLvSystem, {SystemLine(*s)}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);

  HostBuffer<SecurityRecord> got;
  ASSERT_EQ(service->ReadSecurityRecord(1, got.get()), 0);
  ExpectSameSecurity(*r, *got);
  ASSERT_EQ(service->ReadSecurityRecord(2, got.get()), 0);
  ExpectSameSecurity(*SampleSecurity(4), *got);
  HostBuffer<SystemRecord> system;
  ASSERT_EQ(service->ReadSystemRecord(1, system.get()), 0);
  ExpectSameSystem(*s, *system);
  EXPECT_TRUE(system.GuardIntact());
}

TEST_F(FileReaders, TextsLongerThanTheirFieldDoNotDecode) {
  // A damaged line: a 40-character source name in a 33-byte field.  The
  // read fails and leaves the host's record as it was.
  auto r = SampleSystem(5);
  std::string line = SystemLine(*r);
  const std::string name = Text(r->source_name);
  line.replace(line.find(name), name.size(), std::string(40, 'x'));
  logs_.Write(kLvSystem, UnwrappedLog(kLvSystem, {WithLength(line.substr(8))}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);
  HostBuffer<SystemRecord> got;
  EXPECT_EQ(service->ReadSystemRecord(1, got.get()), -1);
  EXPECT_TRUE(Untouched(*got));
}

TEST_F(FileReaders, OlderSecurityAndPacketFormsGetTheirDefaults) {
  auto security = SampleSecurity(2);
  auto packet = SamplePacket(2);
  // The oldest Security form ends after the data, and the oldest Packet form does too.
  logs_.Write(kLvSecurity, UnwrappedLog(kLvSecurity, {SecurityLine(*security, SecurityForm::kOldest)}));
  logs_.Write(kLvPacket, UnwrappedLog(kLvPacket, {PacketLine(*packet, PacketForm::kOldest)}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);

  HostBuffer<SecurityRecord> s;
  ASSERT_EQ(service->ReadSecurityRecord(1, s.get()), 0);
  // The expected record starts as the full sample. Fields missing from the short line are then set
  // to what the reader gives them: zeros, empty texts and family 2.
  SecurityRecord want = *security;
  std::memset(want.value1, 0, 16);
  std::memset(want.value2, 0, 16);
  want.family1 = want.family2 = 2;
  want.code8 = want.code9 = want.code10 = want.code11 = 0;
  std::memset(want.address1, 0, sizeof want.address1);
  std::memset(want.address2, 0, sizeof want.address2);
  want.text1[0] = want.text2[0] = want.text3[0] = want.text4[0] = '\0';
  want.long_text1[0] = want.long_text2[0] = '\0';
  // These fields are copied from the result itself, so that the comparison passes over them. The
  // Untouched checks below are what tests them.
  std::memcpy(want.text5, s->text5, sizeof want.text5);
  std::memcpy(want.product_version, s->product_version, sizeof want.product_version);
  std::memcpy(want.serial_number, s->serial_number, sizeof want.serial_number);
  // In this form the flag stays as the host left it, unlike a line that stops among the tail
  // texts, where it becomes 0.
  want.flag = s->flag;
  ExpectSameSecurity(want, *s);
  // Not part of this form and not defaulted: the host's bytes stay.
  EXPECT_TRUE(Untouched(s->text5));
  EXPECT_TRUE(Untouched(s->product_version));
  EXPECT_TRUE(Untouched(s->serial_number));
  EXPECT_TRUE(Untouched(s->flag));
  EXPECT_TRUE(Untouched(s->reserved));

  HostBuffer<PacketRecord> p;
  ASSERT_EQ(service->ReadPacketRecord(1, p.get()), 0);
  PacketRecord want_packet = *packet;
  want_packet.text[0] = '\0';
  want_packet.family1 = want_packet.family2 = 2;
  std::memset(want_packet.address1, 0, sizeof want_packet.address1);
  std::memset(want_packet.address2, 0, sizeof want_packet.address2);
  // The 16 value bytes are neither read nor defaulted for this form, so they too are taken from
  // the result and checked separately.
  std::memcpy(want_packet.value, p->value, 16);
  ExpectSamePacket(want_packet, *p);
  EXPECT_TRUE(Untouched(p->value));
}

TEST_F(FileReaders, SecurityLinesEndingAfterAnyTailTextKeepTheRest) {
  // A line that stops after the second long text: the three texts after it
  // keep the host's bytes, the flag becomes 0.
  auto r = SampleSecurity(6);
  std::string line = SecurityLine(*r);
  // The tabs on both sides make the search match the whole field. cut is the position of the tab
  // that follows the second long text.
  const size_t cut = line.find("\t" + Text(r->text5) + "\t");
  ASSERT_NE(cut, std::string::npos);
  // Takes the text between the length field and the cut, closes it with a line end and computes
  // the length anew.
  logs_.Write(kLvSecurity, UnwrappedLog(kLvSecurity, {WithLength(line.substr(8, cut - 8) + "\r\n")}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);
  HostBuffer<SecurityRecord> s;
  ASSERT_EQ(service->ReadSecurityRecord(1, s.get()), 0);
  EXPECT_EQ(Text(s->long_text2), Text(r->long_text2));
  EXPECT_EQ(s->code8, r->code8);
  EXPECT_EQ(0, std::memcmp(s->address1, r->address1, sizeof r->address1));
  EXPECT_TRUE(Untouched(s->text5));
  EXPECT_TRUE(Untouched(s->product_version));
  EXPECT_TRUE(Untouched(s->serial_number));
  EXPECT_EQ(s->flag, 0);
}

TEST_F(FileReaders, OlderTrafficForms) {
  auto r = SampleTraffic(4);
  // Both lines come from the same record, so any difference between the two reads is due to the
  // line form.
  logs_.Write(kLvTraffic,
              UnwrappedLog(kLvTraffic, {TrafficLine(*r, TrafficForm::kShortValueNoHardware),
                                        TrafficLine(*r, TrafficForm::kNoAddresses)}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);

  // Short value token and no hardware addresses.
  HostBuffer<TrafficRecord> t;
  ASSERT_EQ(service->ReadTrafficRecord(1, t.get()), 0);
  TrafficRecord want = *r;
  // The short token has eight digits and carries only the first four value bytes, so the other 12
  // are read as zero.
  std::memset(want.value + 4, 0, 12);
  std::memset(want.hw_address1, 0, 16);
  std::memset(want.hw_address2, 0, 16);
  want.text2[0] = want.text3[0] = want.text4[0] = '\0';
  want.family1 = want.family2 = 2;
  std::memset(want.address1, 0, sizeof want.address1);
  std::memset(want.address2, 0, sizeof want.address2);
  ExpectSameTraffic(want, *t);

  // Hardware addresses but no address group.
  HostBuffer<TrafficRecord> u;
  ASSERT_EQ(service->ReadTrafficRecord(2, u.get()), 0);
  // Starts again from the full sample, because this form does carry the 16-byte value, the
  // hardware addresses and the three texts after them.
  want = *r;
  want.family1 = want.family2 = 2;
  std::memset(want.address1, 0, sizeof want.address1);
  std::memset(want.address2, 0, sizeof want.address2);
  ExpectSameTraffic(want, *u);
}

TEST_F(FileReaders, AuditExtensionGroupByMarker) {
  auto r = SampleAudit(9);
  logs_.Write(kLvAudit, UnwrappedLog(kLvAudit, {AuditLine(*r, AuditForm::kNoMarker),
                                                AuditLine(*r, AuditForm::kOtherMarker)}));
  ILorvan* service = logs_.Open();
  ASSERT_NE(service, nullptr);

  HostBuffer<AuditRecord> a;
  ASSERT_EQ(service->ReadAuditRecord(1, a.get()), 0);
  // Without a marker the line ends after code8, and the three fields of the group are cleared.
  AuditRecord want = *r;
  want.code5 = 0;
  want.name3[0] = '\0';
  want.value4 = 0;
  ExpectSameAudit(want, *a);

  HostBuffer<AuditRecord> b;
  ASSERT_EQ(service->ReadAuditRecord(2, b.get()), 0);
  // With marker 2 the group still stands in the line, but the reader neither stores nor clears its
  // three fields. The host's bytes remain.
  EXPECT_TRUE(Untouched(b->code5));
  EXPECT_TRUE(Untouched(b->name3));
  EXPECT_TRUE(Untouched(b->value4));
  EXPECT_EQ(b->code8, r->code8);
  EXPECT_EQ(Text(b->name6), Text(r->name6));
}

TEST(ValueTokens, DecodeByLengthAndDigit) {
  // 32 lower-case digits, or the earlier 32-bit form of one to eight;
  // anything else is no value the writer writes.
  struct Case {
    const char* token;
    bool decodes;
    uint8_t want[16];
  } cases[] = {
      {"0000abcd", true, {0xcd, 0xab}},
      {"ff", true, {0xff}},
      {"00112233445566778899aabbccddeeff", true,
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
        0xff}},
      {"zz", false, {}},
      {"1g2h3i4j5", false, {}},
      {"00112233445566778899AABBCCDDEEFF", false, {}},
      {"000112233", false, {}},
  };
  for (const Case& c : cases) {
    auto packet = SamplePacket(1);
    std::string line = PacketLine(*packet);
    line.replace(line.size() - 34, 32, c.token);
    LogDir logs;
    logs.Write(kLvPacket, UnwrappedLog(kLvPacket, {WithLength(line.substr(8))}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    HostBuffer<PacketRecord> p;
    ASSERT_EQ(service->ReadPacketRecord(1, p.get()), c.decodes ? 0 : -1) << c.token;
    if (c.decodes) {
      EXPECT_EQ(Raw(p->value, 16), Raw(c.want, 16)) << c.token;
    }
  }
}

}  // namespace
}  // namespace lorvan::test
