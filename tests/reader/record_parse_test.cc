// The record line decoder over lines held in memory: every kind's current
// form and the shorter forms of earlier versions decode, each kind of
// damage does not, and texts that hold CR or LF decode whole.
#include <gtest/gtest.h>

#include <string>

#include "logfile/log_view.h"
#include "logfile/record_parse.h"
#include "reader/log_image.h"

namespace lorvan::test {
namespace {

using logfile::DecodeLine;
using logfile::LineExtent;

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

int32_t Decode(uint32_t kind, const std::string& bytes, void* record, LineExtent* extent) {
  return DecodeLine(kind, Bytes(bytes), bytes.size(), record, extent);
}

std::string Replace(std::string line, const std::string& from, const std::string& to) {
  const size_t at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// A line with its length field made to fit it again (after an edit that
// changed its size).
std::string Refit(const std::string& line, uint32_t kind) {
  const std::string rest = line.substr(line.find('\t'));
  return kind == kLvAudit ? WithUnpaddedLength(rest) : WithLength(rest);
}

std::string Current(uint32_t kind) {
  switch (kind) {
    case kLvSystem: return SystemLine(*SampleSystem(1));
    case kLvSecurity: return SecurityLine(*SampleSecurity(1));
    case kLvTraffic: return TrafficLine(*SampleTraffic(1));
    case kLvPacket: return PacketLine(*SamplePacket(1));
    default: return AuditLine(*SampleAudit(1));
  }
}

struct Case {
  const char* name;
  uint32_t kind;
  std::string bytes;
  bool decodes;
  size_t line_length = 0;  // 0: all of `bytes`
  bool current = true;
};

TEST(RecordParse, LinesDecodeByTheirFormOrNotAtAll) {
  auto s = SampleSecurity(2);
  auto t = SampleTraffic(2);
  const std::string system = Current(kLvSystem);
  const std::string security = SecurityLine(*s);
  const std::string traffic = TrafficLine(*t);
  const std::string padding = std::string(6, '\t') + "\r\n";
  // A Security line that ends after its third text, with room for tabs it
  // lost in its slot: the padding follows the line.
  std::string to_text3 = security.substr(0, security.find(Text(s->text3)) + Text(s->text3).size()) + "\r\n";
  to_text3 = Refit(to_text3, kLvSecurity);
  std::string to_text3_slot = to_text3;
  to_text3_slot.replace(0, 8, H8(to_text3.size() + padding.size()));
  const Case cases[] = {
      {"System", kLvSystem, system, true},
      {"Security", kLvSecurity, security, true},
      {"Traffic", kLvTraffic, traffic, true},
      {"Packet", kLvPacket, Current(kLvPacket), true},
      {"Audit", kLvAudit, Current(kLvAudit), true},
      {"bytes after the slot are not looked at", kLvSystem, system + "zzzz", true, system.size()},
      // The shorter forms of earlier versions.
      {"Security ending after its data", kLvSecurity, SecurityLine(*s, SecurityForm::kOldest), true, 0, false},
      {"Security ending after its third text", kLvSecurity, to_text3, true, 0, false},
      {"that line followed by padding in its slot", kLvSecurity, to_text3_slot + padding, true,
       to_text3.size(), false},
      {"Traffic with a short value and no hardware addresses", kLvTraffic,
       TrafficLine(*t, TrafficForm::kShortValueNoHardware), true, 0, false},
      {"Traffic without addresses", kLvTraffic, TrafficLine(*t, TrafficForm::kNoAddresses), true, 0, false},
      {"Packet ending after its data", kLvPacket, PacketLine(*SamplePacket(2), PacketForm::kOldest), true, 0,
       false},
      {"Audit without a marker", kLvAudit, AuditLine(*SampleAudit(2), AuditForm::kNoMarker), true, 0, false},
      {"Audit with a later group", kLvAudit, AuditLine(*SampleAudit(2), AuditForm::kOtherMarker), true, 0,
       false},
      // Damage.
      {"a non-hex digit in an address", kLvSecurity,
       Replace(security, Address(s->address1), "g" + Address(s->address1).substr(1)), false},
      {"an upper-case digit in a number", kLvSystem, Replace(system, "\tfffffffe\t", "\tFFFFFFFE\t"), false},
      {"bad digits in a data length", kLvSystem,
       Replace(system, "\t" + H8(SampleSystem(1)->data_length) + "\t", "\t000h0029\t"), false},
      {"a zeroed run over numbers", kLvSecurity, security.substr(0, 30) + std::string(16, '\0') + security.substr(46),
       false},
      {"a zeroed run inside a text", kLvSecurity,
       Replace(security, "security message", std::string("secu\0\0\0\0 message", 16)), false},
      {"no line end", kLvSystem, system.substr(0, system.size() - 2) + "\t\t", false},
      {"cut short", kLvTraffic, traffic.substr(0, traffic.size() - 5), false},
      {"a line longer than its slot", kLvSystem, H8(system.size() - 1) + system.substr(8), false},
      {"a flag of 2", kLvSecurity, Replace(security, "\t00000001\r\n", "\t00000002\r\n"), false},
      {"a length with a space", kLvSystem, " " + system.substr(1), false},
      {"an Audit number with a leading zero", kLvAudit,
       Refit(Replace(Current(kLvAudit), "\t1\t", "\t01\t"), kLvAudit), false},
      {"a slot longer than any line", kLvSystem, "00ffffff" + system.substr(8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logfile::RecordBuffer record(c.kind);
    LineExtent extent;
    const int32_t result = Decode(c.kind, c.bytes, record.data(), &extent);
    ASSERT_EQ(result, c.decodes ? 0 : -1) << "bad at " << extent.bad_at;
    if (!c.decodes) continue;
    EXPECT_EQ(extent.length, c.line_length != 0 ? c.line_length : c.bytes.size());
    EXPECT_EQ(extent.current_form, c.current);
  }
}

TEST(RecordParse, DamageIsPlacedAtItsByte) {
  const std::string system = Current(kLvSystem);
  LineExtent extent;
  std::string spoilt = system;
  spoilt[40] = 'x';  // inside the second code
  ASSERT_EQ(Decode(kLvSystem, spoilt, nullptr, &extent), -1);
  EXPECT_EQ(extent.bad_at, 40u);
  EXPECT_STREQ(extent.field, "code2");
  // A line the file cuts short fails where the bytes end.
  ASSERT_EQ(Decode(kLvSystem, system.substr(0, 100), nullptr, &extent), -1);
  EXPECT_EQ(extent.bad_at, 100u);
}

TEST(RecordParse, TextsHoldingCrOrLfDecodeWhole) {
  // The current forms: only the tab ends a text.
  auto s = SampleSecurity(3);
  std::snprintf(s->text3, sizeof s->text3, "t3\rX");
  std::snprintf(s->long_text2, sizeof s->long_text2, "two\r\nlines\r\n");
  std::snprintf(s->serial_number, sizeof s->serial_number, "\n");
  HostBuffer<SecurityRecord> got;
  LineExtent extent;
  const std::string line = SecurityLine(*s);
  ASSERT_EQ(Decode(kLvSecurity, line, got.get(), &extent), 0);
  EXPECT_EQ(extent.length, line.size());
  ExpectSameSecurity(*s, *got);

  auto t = SampleTraffic(3);
  std::snprintf(t->path, sizeof t->path, "p\nX");
  std::snprintf(t->text4, sizeof t->text4, "\r\n");
  HostBuffer<TrafficRecord> traffic;
  ASSERT_EQ(Decode(kLvTraffic, TrafficLine(*t), traffic.get(), &extent), 0);
  ExpectSameTraffic(*t, *traffic);

  // An earlier Security line that ends after a third text holding CR LF,
  // in a slot of its own length.
  std::string old = SecurityLine(*s);
  old = Refit(old.substr(0, old.find("t3\rX") + 4) + "\r\nmore\r\n", kLvSecurity);
  HostBuffer<SecurityRecord> older;
  ASSERT_EQ(Decode(kLvSecurity, old, older.get(), &extent), 0);
  EXPECT_FALSE(extent.current_form);
  EXPECT_EQ(Text(older->text3), "t3\rX\r\nmore");
  EXPECT_EQ(older->code10, 0u);
  EXPECT_TRUE(Untouched(older->text5));
  EXPECT_TRUE(Untouched(older->flag));

  // A current line whose third text holds CR LF and whose next number is
  // spoilt is damaged, not an earlier form cut at the CR LF.
  std::snprintf(s->text3, sizeof s->text3, "t3\r\nX");
  std::string spoilt = SecurityLine(*s);
  spoilt = Replace(spoilt, "t3\r\nX\t", "t3\r\nX\tz");
  spoilt = Refit(spoilt.erase(spoilt.find("\tz") + 2, 1), kLvSecurity);
  EXPECT_EQ(Decode(kLvSecurity, spoilt, nullptr, &extent), -1);
}

TEST(RecordParse, ShorterFormsClearWhatTheyLackAndKeepTheRest) {
  auto t = SampleTraffic(4);
  HostBuffer<TrafficRecord> got;
  LineExtent extent;
  ASSERT_EQ(Decode(kLvTraffic, TrafficLine(*t, TrafficForm::kShortValueNoHardware), got.get(), &extent), 0);
  EXPECT_EQ(got->family1, 2u);
  EXPECT_EQ(got->family2, 2u);
  EXPECT_EQ(Text(got->text4), "");
  EXPECT_EQ(Raw(got->hw_address1, 16), std::string(16, '\0'));
  EXPECT_EQ(Raw(got->value + 4, 12), std::string(12, '\0'));
  EXPECT_TRUE(Untouched(got->reserved));

  auto p = SamplePacket(4);
  HostBuffer<PacketRecord> packet;
  ASSERT_EQ(Decode(kLvPacket, PacketLine(*p, PacketForm::kOldest), packet.get(), &extent), 0);
  EXPECT_EQ(packet->family1, 2u);
  EXPECT_EQ(Text(packet->text), "");
  EXPECT_TRUE(Untouched(packet->value));
}

}  // namespace
}  // namespace lorvan::test
