// The readers over damaged files: never a write outside the host's record,
// always one of the readers' result codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "logfile/log_check.h"
#include "platform/platform.h"
#include "reader/log_image.h"
#include "service/clorvan.h"
#include "service/service_test_peer.h"

namespace lorvan::test {
namespace {

// Reads record 1 of `kind` into a patterned host buffer; the guard after
// the record must stay intact.  Returns the reader's result.
int32_t ReadOne(ILorvan* service, uint32_t kind, uint64_t number = 1) {
  switch (kind) {
    case kLvSystem: {
      HostBuffer<SystemRecord> r;
      int32_t result = service->ReadSystemRecord(number, r.get());
      EXPECT_TRUE(r.GuardIntact());
      EXPECT_TRUE(Untouched(r->reserved));
      return result;
    }
    case kLvSecurity: {
      HostBuffer<SecurityRecord> r;
      int32_t result = service->ReadSecurityRecord(number, r.get());
      EXPECT_TRUE(r.GuardIntact());
      EXPECT_TRUE(Untouched(r->reserved));
      return result;
    }
    case kLvTraffic: {
      HostBuffer<TrafficRecord> r;
      int32_t result = service->ReadTrafficRecord(number, r.get());
      EXPECT_TRUE(r.GuardIntact());
      EXPECT_TRUE(Untouched(r->reserved));
      return result;
    }
    case kLvPacket: {
      HostBuffer<PacketRecord> r;
      int32_t result = service->ReadPacketRecord(number, r.get());
      EXPECT_TRUE(r.GuardIntact());
      EXPECT_TRUE(Untouched(r->reserved));
      return result;
    }
    default: {
      HostBuffer<AuditRecord> r;
      int32_t result = service->ReadAuditRecord(number, r.get());
      EXPECT_TRUE(r.GuardIntact());
      EXPECT_TRUE(Untouched(r->reserved));
      return result;
    }
  }
}

std::string CurrentLine(uint32_t kind) {
  switch (kind) {
    case kLvSystem: return SystemLine(*SampleSystem(1));
    case kLvSecurity: return SecurityLine(*SampleSecurity(1));
    case kLvTraffic: return TrafficLine(*SampleTraffic(1));
    case kLvPacket: return PacketLine(*SamplePacket(1));
    default: return AuditLine(*SampleAudit(1));
  }
}

// Replaces everything after the header of the kind's open file, leaving
// the service's header and record index as they are.
void ReplaceBody(ILorvan* service, uint32_t kind, const std::string& body) {
  platform::File* file = ServiceTestPeer(*static_cast<CLorvan*>(service)).File(kind);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->WriteAt(72, body.data(), body.size()));
  ASSERT_TRUE(file->Truncate(72 + body.size()));
}

// A line cut at any byte and ending the file: a cut inside the leading
// numbers fails, the whole line reads, and nothing lands outside the record.
TEST(DamagedInput, LinesCutShortAtEveryByte) {
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    const std::string line = CurrentLine(kind);
    LogDir logs;
    logs.Write(kind, UnwrappedLog(kind, {line}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    for (size_t cut = 0; cut <= line.size(); ++cut) {
      ReplaceBody(service, kind, line.substr(0, cut));
      const int32_t result = ReadOne(service, kind);
      ASSERT_TRUE(result == 0 || result == -1) << "kind " << kind << " cut " << cut << ": " << result;
      if (cut < 20) {
        EXPECT_EQ(result, -1) << "kind " << kind << " cut " << cut;
      }
    }
    EXPECT_EQ(ReadOne(service, kind), 0) << kind;
  }
}

TEST(DamagedInput, DataLengthBeyondTheFieldDoesNotDecode) {
  struct Case {
    uint32_t kind;
    std::string line;
  };
  // Data lengths of 0x10001 (System, Security) and 0x5f1 (Packet), with
  // enough bytes behind them in the file to fill more than the field.
  auto system = SampleSystem(1);
  system->data_length = 0;
  auto security = SampleSecurity(1);
  security->data_length = 0;
  auto packet = SamplePacket(1);
  packet->data_length = 0;
  auto patch = [](std::string line, const std::string& from, const std::string& to) {
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  const std::string tail(70000, 'D');
  Case cases[] = {
      {kLvSystem, patch(SystemLine(*system), "\t00000000\t", "\t00010001\t") + tail},
      {kLvSecurity, patch(SecurityLine(*security), "\t00000000\t", "\t00010001\t") + tail},
      {kLvPacket, patch(PacketLine(*packet), "\t00000000\t00000007", "\t000005f1\t00000007") + tail},
  };
  for (const Case& c : cases) {
    LogDir logs;
    logs.Write(c.kind, UnwrappedLog(c.kind, {c.line}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ReadOne(service, c.kind), -1) << c.kind;
    // Nothing of a line that does not decode reaches the host's record.
    if (c.kind == kLvSystem) {
      HostBuffer<SystemRecord> r;
      EXPECT_EQ(service->ReadSystemRecord(1, r.get()), -1);
      EXPECT_TRUE(Untouched(*r));
    } else if (c.kind == kLvPacket) {
      HostBuffer<PacketRecord> r;
      EXPECT_EQ(service->ReadPacketRecord(1, r.get()), -1);
      EXPECT_TRUE(Untouched(*r));
    }
  }
}

TEST(DamagedInput, NumbersThatDoNotConvert) {
  // Each case spoils one required number of a current line.
  struct Case {
    uint32_t kind;
    std::function<std::string()> line;
  };
  auto spoil_nth_tab_field = [](std::string line, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = line.find('\t', at) + 1;
    line[at] = 'z';
    return line;
  };
  Case cases[] = {
      {kLvSystem, [&] { return "zz" + SystemLine(*SampleSystem(1)).substr(2); }},
      {kLvSystem, [&] { return spoil_nth_tab_field(SystemLine(*SampleSystem(1)), 5); }},
      {kLvSecurity, [&] { return spoil_nth_tab_field(SecurityLine(*SampleSecurity(1)), 12); }},
      {kLvTraffic, [&] { return spoil_nth_tab_field(TrafficLine(*SampleTraffic(1)), 13); }},
      {kLvPacket, [&] { return spoil_nth_tab_field(PacketLine(*SamplePacket(1)), 10); }},
      {kLvAudit, [&] { return spoil_nth_tab_field(AuditLine(*SampleAudit(1)), 8); }},
  };
  for (const Case& c : cases) {
    LogDir logs;
    const std::string line = c.line();  // same length as the sound line
    // Spoiled behind the service's back: opening would have left a line
    // without its length out of the log.
    logs.Write(c.kind, UnwrappedLog(c.kind, {CurrentLine(c.kind)}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    logs.Write(c.kind, UnwrappedLog(c.kind, {line}));
    EXPECT_EQ(ReadOne(service, c.kind), -1) << c.kind << ": " << line.substr(0, 120);
  }

  // The later groups: the Security codes after the third text, the Traffic
  // address group, the Audit marker group.
  auto s = SampleSecurity(1);
  auto t = SampleTraffic(1);
  auto a = SampleAudit(1);
  struct Later {
    uint32_t kind;
    std::string line;
    std::string from, to;
  } later[] = {
      {kLvSecurity, SecurityLine(*s), Text(s->text3) + "\t00000010", Text(s->text3) + "\tzz000010"},
      {kLvTraffic, TrafficLine(*t), Address(t->address2), "zz" + Address(t->address2).substr(2)},
      {kLvTraffic, TrafficLine(*t), Address(t->address1) + "\r\n", Address(t->address1).substr(0, 28) + "\r\n"},
      {kLvAudit, AuditLine(*a), "\t1\t55\t", "\t1\tzz\t"},
  };
  for (Later& c : later) {
    const size_t at = c.line.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.kind;
    c.line.replace(at, c.from.size(), c.to);
    LogDir logs;
    logs.Write(c.kind, UnwrappedLog(c.kind, {c.kind == kLvAudit ? WithUnpaddedLength(c.line.substr(c.line.find('\t')))
                                                                 : WithLength(c.line.substr(8))}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ReadOne(service, c.kind), -1) << c.kind << " " << c.to;
  }
}

// What the check calls damaged the readers refuse: a non-hex character in
// an address, a zeroed page inside a line, bad digits in a data length.
TEST(DamagedInput, LinesTheCheckCallsDamagedAreReadErrors) {
  auto s = SampleSecurity(1);
  const std::string security = SecurityLine(*s);
  const std::string system = SystemLine(*SampleSystem(1));
  const std::string address = Address(s->address2);
  struct Case {
    const char* name;
    uint32_t kind;
    std::string line;
  } cases[] = {
      {"non-hex address digit", kLvSecurity,
       security.substr(0, security.find(address)) + "0g" + security.substr(security.find(address) + 2)},
      {"zeroed page", kLvSecurity, security.substr(0, 60) + std::string(100, '\0') + security.substr(160)},
      {"data length 000h0010", kLvSystem,
       system.substr(0, system.find("\t00000029\t")) + "\t000h0010\t" +
           system.substr(system.find("\t00000029\t") + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.line.size(), CurrentLine(c.kind).size());
    LogDir logs;
    logs.Write(c.kind, UnwrappedLog(c.kind, {CurrentLine(c.kind)}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    logs.Write(c.kind, UnwrappedLog(c.kind, {c.line}));
    EXPECT_EQ(ReadOne(service, c.kind), -1);
    logs.Close();
    EXPECT_FALSE(logfile::CheckLogFile(logs.Path(c.kind)).empty());
  }
}

TEST(DamagedInput, TextWithoutItsTabDoesNotDecode) {
  // The message of a System line with no tab after it: the line has no
  // source name and no data, whatever follows in the file.
  const std::string line = WithLength("\t" + H16(1) + "\t00000001\t00000002\t00000003\t00000000\t" +
                                      std::string(500, 'r') + "\r\n") + std::string(100, '\n');
  for (uint32_t kind : {kLvSystem, kLvSecurity, kLvTraffic, kLvPacket, kLvAudit}) {
    LogDir logs;
    logs.Write(kind, UnwrappedLog(kind, {line}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(ReadOne(service, kind), -1) << kind;
  }
}

TEST(DamagedInput, IndexEntryPastTheEndOfTheFile) {
  // The file is cut behind the service's back: the second record's offset
  // lies beyond its end.
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    LogDir logs;
    logs.Write(kind, UnwrappedLog(kind, {CurrentLine(kind), CurrentLine(kind)}));
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->GetRecordCount(kind), 2u) << kind;
    logs.Write(kind, UnwrappedLog(kind, {CurrentLine(kind)}));
    EXPECT_EQ(ReadOne(service, kind, 1), 0) << kind;
    EXPECT_EQ(ReadOne(service, kind, 2), -1) << kind;
    // The stream is left usable: the first record still reads.
    EXPECT_EQ(ReadOne(service, kind, 1), 0) << kind;
  }
}

TEST(DamagedInput, WrapIndexBeyondTheRecords) {
  // A wrap index larger than the record count fits no layout: the records
  // are saved into a rebuilt log.
  std::string body = CurrentLine(kLvSystem) + CurrentLine(kLvSystem);
  LogDir logs;
  logs.Write(kLvSystem, HeaderLine(kLvSystem, 524288, 0, 2, 0xfffffff0u, 2) + body);
  ILorvan* service = logs.Open();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->GetRecordCount(kLvSystem), 2u);
  EXPECT_EQ(ReadOne(service, kLvSystem, 1), 0);
  EXPECT_EQ(ReadOne(service, kLvSystem, 2), 0);
  EXPECT_EQ(ReadOne(service, kLvSystem, 3), -104);
}

}  // namespace
}  // namespace lorvan::test
