// The integrity check of main logs: whatever the service writes passes,
// the shorter line forms of earlier versions pass, and damage is reported
// at the offset where it lies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "logfile/line_format.h"
#include "logfile/log_check.h"
#include "logfile/log_view.h"
#include "reader/log_image.h"
#include "service/clorvan.h"

namespace lorvan::test {
namespace {

using logfile::CheckLogFile;
using logfile::Problems;

// Gives one line per problem, in the order the check returned them. The assertions print it, so a
// failure shows each offset and its text.
std::string Describe(const Problems& problems) {
  std::string out;
  for (const auto& p : problems) out += "  at " + std::to_string(p.offset) + ": " + p.what + "\n";
  return out;
}

// Returns the record as plain bytes of RecordSize(kind), so that the tests can loop over all kinds
// without naming a record type. The default case serves the Audit kind.
std::unique_ptr<uint8_t[]> Sample(uint32_t kind, uint32_t seed) {
  const size_t size = logfile::RecordSize(kind);
  auto bytes = std::make_unique<uint8_t[]>(size);
  // Points into whichever typed sample the switch creates. The owners are declared outside the
  // switch so that the sample is still alive when memcpy reads it.
  const void* from = nullptr;
  std::unique_ptr<SystemRecord> system;
  std::unique_ptr<SecurityRecord> security;
  std::unique_ptr<TrafficRecord> traffic;
  std::unique_ptr<PacketRecord> packet;
  std::unique_ptr<AuditRecord> audit;
  switch (kind) {
    case kLvSystem:
      system = SampleSystem(seed);
      from = system.get();
      break;
    case kLvSecurity:
      security = SampleSecurity(seed);
      from = security.get();
      break;
    case kLvTraffic:
      traffic = SampleTraffic(seed);
      from = traffic.get();
      break;
    case kLvPacket:
      packet = SamplePacket(seed);
      from = packet.get();
      break;
    default:
      audit = SampleAudit(seed);
      from = audit.get();
      break;
  }
  std::memcpy(bytes.get(), from, size);
  // Every third record has tabs in its texts: its line is shorter than its
  // slot.  Lengths vary with the seed so that wraps leave uneven gaps.
  char* text = reinterpret_cast<char*>(bytes.get()) + logfile::TextFields(kind)[0].offset;
  // Gives 0 to 78 letters, plus 9 more characters when the seed divides by 3. Seed 9 makes 2 * 13
  // = 26 letters and then the tabbed text, 35 in all; seed 21 makes the tabbed text alone.
  std::string filler(seed % 7 * 13, 'x');
  if (seed % 3 == 0) filler += "\ttab\tbed\t";
  // strncat's limit does not count the terminator it adds, hence the - 1. A filler too long for
  // the field is cut at the field's end instead of running into the next one.
  std::strncat(text, filler.c_str(), logfile::TextFields(kind)[0].size - std::strlen(text) - 1);
  return bytes;
}

// Writes records through the service into logs so small that they wrap
// often, compacts them with the size and age limits, clears them, and
// checks the file after every step.
TEST(LogCheck, EveryStateTheServiceLeavesIsSound) {
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    LogDir logs;
    ILorvan* service = logs.Open();
    ASSERT_NE(service, nullptr);
    auto* impl = static_cast<CLorvan*>(service);
    const uint32_t line = logfile::RecordLength(kind, Sample(kind, 1).get());
    // 72 is the length of the header, and the rest is room for three and a half lines of the first
    // sample's length. With a line of 300 bytes the limit is 72 + 1050 = 1122, so 40 records go
    // round many times.
    ASSERT_EQ(service->SetMaxLogSize(72 + line * 7 / 2, kind), 0);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      // The three changes at 20, 28 and 34 come before that round's write. The check that follows
      // therefore sees a file which has been through both the change and a new record.
      if (seed == 20) {
        ASSERT_EQ(service->SetMaxLogSize(72 + line * 5, kind), 0);
      }
      if (seed == 28) {
        ASSERT_EQ(service->SetMaxLogAge(1, kind), 0);
      }
      if (seed == 34) service->ClearLog(kind);
      auto record = Sample(kind, seed);
      ASSERT_EQ(impl->WriteLogRecord(kind, record.get()), 0) << kind << " " << seed;
      // The service still has the log open here, so the file must be sound between writes and not
      // only once it is closed.
      const Problems problems = CheckLogFile(logs.Path(kind));
      ASSERT_TRUE(problems.empty()) << "kind " << kind << " after record " << seed << ":\n"
                                    << Describe(problems);
    }
    logs.Close();
    // Checked again because closing may write to the file too.
    EXPECT_TRUE(CheckLogFile(logs.Path(kind)).empty()) << kind;
  }
}

// Each file ends with a line in the current form after one or more shorter ones, so the form has
// to be settled line by line and not once for the whole file. System has no case because its line
// has a single form.
TEST(LogCheck, ShorterLineFormsOfEarlierVersionsAreSound) {
  struct Case {
    uint32_t kind;
    std::vector<std::string> lines;
  } cases[] = {
      {kLvSecurity, {SecurityLine(*SampleSecurity(1), SecurityForm::kOldest),
                     SecurityLine(*SampleSecurity(2))}},
      {kLvTraffic, {TrafficLine(*SampleTraffic(1), TrafficForm::kShortValueNoHardware),
                    TrafficLine(*SampleTraffic(2), TrafficForm::kNoAddresses),
                    TrafficLine(*SampleTraffic(3))}},
      {kLvPacket, {PacketLine(*SamplePacket(1), PacketForm::kOldest), PacketLine(*SamplePacket(2))}},
      {kLvAudit, {AuditLine(*SampleAudit(1), AuditForm::kNoMarker),
                  AuditLine(*SampleAudit(2), AuditForm::kOtherMarker),
                  AuditLine(*SampleAudit(3))}},
  };
  for (const Case& c : cases) {
    LogDir logs;
    logs.Write(c.kind, UnwrappedLog(c.kind, c.lines));
    const Problems problems = CheckLogFile(logs.Path(c.kind));
    EXPECT_TRUE(problems.empty()) << "kind " << c.kind << ":\n" << Describe(problems);
  }
}

// A log of three System records and the offsets of its lines.
struct ThreeRecords {
  // The lines are laid end to end after the 72-byte header, so each offset is the previous one
  // plus the previous line's length. The damage cases rely on these offsets to aim at a given
  // field.
  ThreeRecords() {
    for (uint32_t seed = 1; seed <= 3; ++seed) lines.push_back(SystemLine(*SampleSystem(seed)));
    bytes = UnwrappedLog(kLvSystem, lines);
    at[0] = 72;
    at[1] = at[0] + lines[0].size();
    at[2] = at[1] + lines[1].size();
  }
  std::vector<std::string> lines;
  std::string bytes;
  size_t at[3];
};

TEST(LogCheck, DamageIsReportedWhereItLies) {
  const ThreeRecords base;
  const size_t* at = base.at;
  // Overwrites as many bytes as the text holds, so the file keeps its size and later offsets stay
  // valid. The text is a std::string because a run of NUL bytes given as a literal would end at
  // its first NUL.
  auto put = [](size_t offset, std::string text) {
    return [=](std::string& b) { b.replace(offset, text.size(), text); };
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    // The offset expected of the first problem. It is the damaged byte or the start of the damaged
    // field, except for the cut file, where it is the new end of the file.
    size_t offset;
    const char* says;
  } cases[] = {
      {"header that does not parse", put(0, "header?"), 0, "does not parse"},
      {"log kind above 4", put(0, "00000009"), 0, "log kind 9"},
      {"header with a space for a tab", put(8, " "), 8, "standard form"},
      {"more records than were written", put(27, "00000005"), 27, "exceeds the last record number"},
      {"wrap index at the record count", put(36, "00000003"), 36, "wrap index 3"},
      {"length field of record 2", put(at[1], "zzzzzzzz"), at[1], "record 2 (index position 1): its length field"},
      {"length field of the newest record", put(at[2], "zzzzzzzz"), at[2], "record 3: its length field"},
      {"a number of record 2", put(at[1] + 35, "z"), at[1] + 35, "record 2: its line does not decode: byte 35"},
      {"a zeroed run in a text of record 2", put(at[1] + 70, std::string(4, '\0')), at[1] + 70,
       "record 2: its line does not decode: byte 70 (0x00) in its message"},
      {"an upper-case digit in record 3", put(at[2] + 20, "A"), at[2] + 20, "record 3: its line does not decode"},
      {"record 1 longer than its length says",
       [&](std::string& b) {
         // Eight digits and the terminator. The length written is one less than the true one, so a
         // line of 256 bytes claims 000000ff and no longer fits its slot.
         char field[9];
         std::snprintf(field, sizeof field, "%08zx", base.lines[0].size() - 1);
         b.replace(at[0], 8, field);
       },
       at[0], "record 1: its line of"},
      {"a line cut by the end of the file", [&](std::string& b) { b.resize(at[2] + base.lines[2].size() - 3); },
       at[2] + base.lines[2].size() - 3, "record 3: the file ends inside its line"},
      {"a line end turned into a tab", put(at[1] - 2, "\t"), at[1] - 2,
       "record 1: its line does not decode: byte"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so no damage carries over to the next.
    std::string bytes = base.bytes;
    c.damage(bytes);
    LogDir logs;
    logs.Write(kLvSystem, bytes);
    const Problems problems = CheckLogFile(logs.Path(kLvSystem));
    ASSERT_FALSE(problems.empty()) << c.name;
    // Only the first problem is compared, since one damaged field may lead to further reports
    // after it.
    EXPECT_EQ(problems[0].offset, c.offset) << c.name << ":\n" << Describe(problems);
    EXPECT_NE(problems[0].what.find(c.says), std::string::npos) << c.name << ":\n"
                                                               << Describe(problems);
  }
  LogDir logs;
  logs.Write(kLvSystem, base.bytes);
  // The same image without damage passes, which ties the reports above to the damage. A path with
  // no file must give a problem, not an empty list.
  EXPECT_TRUE(CheckLogFile(logs.Path(kLvSystem)).empty());
  EXPECT_FALSE(CheckLogFile(logs.Path(kLvSystem) + ".missing").empty());
}

TEST(LogCheck, DamagedPaddingIsReportedAtItsByte) {
  LogDir logs;
  ILorvan* service = logs.Open();
  ASSERT_NE(service, nullptr);
  auto* impl = static_cast<CLorvan*>(service);
  ASSERT_EQ(service->SetMaxLogSize(1000, kLvSystem), 0);
  // Records of uneven lengths until a wrap leaves a gap after the newest.
  std::unique_ptr<logfile::LogView> view;
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    auto record = SampleSystem(seed % 3 == 0 ? 1 : 60);
    ASSERT_EQ(impl->WriteLogRecord(kLvSystem, record.get()), 0);
    view = logfile::LogView::Open(logs.Path(kLvSystem));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Load(), 0);
    // The test spoils padding byte 1, counted from 0, so the gap has to be long enough to hold it.
    if (view->wrapped() && view->header().slack > 2) break;
  }
  // The loop can also end by running out of seeds, so the gap is confirmed before anything is
  // built on it.
  ASSERT_GT(view->header().slack, 2u) << "the writes leave a gap after the newest record";
  logs.Close();
  uint32_t newest = 0;
  uint32_t length = 0;
  uint64_t time = 0;
  // Both values are taken while the view is still loaded; they locate the gap once the view is
  // gone.
  ASSERT_TRUE(view->Offset(view->last_number(), &newest));
  ASSERT_TRUE(view->LengthAndTime(view->last_number(), &length, &time));
  view.reset();
  // The file must pass before it is spoilt, or the single problem expected below would prove
  // nothing.
  ASSERT_TRUE(CheckLogFile(logs.Path(kLvSystem)).empty());

  std::string bytes = logs.Read(kLvSystem);
  // newest + length is the first byte after the newest record, and one more is padding byte 1.
  // With a record at 400 of length 200, the spoilt byte is 601.
  const size_t spoiled = newest + length + 1;
  bytes[spoiled] = 'A';
  logs.Write(kLvSystem, bytes);
  const Problems problems = CheckLogFile(logs.Path(kLvSystem));
  ASSERT_EQ(problems.size(), 1u) << Describe(problems);
  EXPECT_EQ(problems[0].offset, spoiled);
  EXPECT_NE(problems[0].what.find("padding byte 1"), std::string::npos) << problems[0].what;
}

// The view decodes every record exactly as the service's readers do.
TEST(LogView, ReadsWhatTheServiceReads) {
  LogDir logs;
  ILorvan* service = logs.Open();
  ASSERT_NE(service, nullptr);
  auto* impl = static_cast<CLorvan*>(service);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    const uint32_t line = logfile::RecordLength(kind, Sample(kind, 1).get());
    // Room for about four lines against nine records written, so the oldest are overwritten and
    // the first number rises above 1.
    ASSERT_EQ(service->SetMaxLogSize(72 + line * 4, kind), 0);
    for (uint32_t seed = 1; seed <= 9; ++seed) {
      auto record = Sample(kind, seed);
      ASSERT_EQ(impl->WriteLogRecord(kind, record.get()), 0);
    }
  }
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    auto view = logfile::LogView::Open(logs.Path(kind));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Load(), 0);
    uint64_t first = 0;
    ASSERT_EQ(service->GetFirstRecordNumber(kind, &first), 0);
    EXPECT_GT(first, 1u) << kind << ": the log went round";
    EXPECT_EQ(view->first_number(), first);
    // Numbers run without gaps: a first number of 7 with three records makes the last one 9.
    EXPECT_EQ(view->last_number(), first + service->GetRecordCount(kind) - 1);
    logfile::RecordBuffer mine(kind);
    logfile::RecordBuffer theirs(kind);
    // Starts one number before the first record and ends one after the last, so the results for
    // records that are not there are compared as well.
    for (uint64_t n = first - 1; n <= view->last_number() + 1; ++n) {
      // Only the service's buffer is cleared here. The comparison below therefore also fails if
      // the view leaves bytes of the previous record in its own.
      theirs.Clear();
      int32_t expected = 0;
      switch (kind) {
        case kLvSystem: expected = service->ReadSystemRecord(n, static_cast<SystemRecord*>(theirs.data())); break;
        case kLvSecurity: expected = service->ReadSecurityRecord(n, static_cast<SecurityRecord*>(theirs.data())); break;
        case kLvTraffic: expected = service->ReadTrafficRecord(n, static_cast<TrafficRecord*>(theirs.data())); break;
        case kLvPacket: expected = service->ReadPacketRecord(n, static_cast<PacketRecord*>(theirs.data())); break;
        default: expected = service->ReadAuditRecord(n, static_cast<AuditRecord*>(theirs.data())); break;
      }
      EXPECT_EQ(view->Read(n, &mine), expected) << kind << " #" << n;
      // Compares the whole record, including what lies after the end of each text, which a
      // field-by-field comparison of strings would pass over.
      EXPECT_EQ(std::memcmp(mine.data(), theirs.data(), logfile::RecordSize(kind)), 0) << kind << " #" << n;
    }
  }
}

}  // namespace
}  // namespace lorvan::test
