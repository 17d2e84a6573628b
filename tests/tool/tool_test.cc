// The lorvan tool end to end: the built binary run on logs the library
// wrote, on damaged and foreign files, and its output compared with what
// the library's readers say.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logfile/line_format.h"
#include "lorvan.h"
#include "service/clorvan.h"
#include "tool/json_value.h"
#include "tool/sample_logs.h"
#include "tool/tool_runner.h"

namespace lorvan::test {
namespace {

using logfile::FieldForm;
using logfile::LineField;

// Indexed by record kind, so the order must follow the kind constants. The names are compared both
// with the kind line of info and with the "log" member of the JSON.
const char* const kKindNames[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};

// Two lower-case digits a byte with nothing between them, so the bytes 0a ff give "0aff" and a
// count of 0 gives an empty string. The buffer holds the two digits and the closing NUL.
std::string Hex(const void* data, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", static_cast<const uint8_t*>(data)[i]);
    out += two;
  }
  return out;
}

// What an address of the sample logs reads as, by its family.
std::string ExpectedAddress(uint32_t family, const uint8_t bytes[16]) {
  // Family 2 reads the first four bytes and family 23 the last one. Any other family, 0 included,
  // falls through to all 16 bytes in hex.
  char text[64];
  if (family == 2) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  if (family == 23) {  // the samples' IPv6 addresses are 2001:db8::N
    // %x pads nothing, so a last byte of 0x0a reads "2001:db8::a". Only that byte is looked at, so
    // a sample address with other bytes set after the prefix would need more here.
    std::snprintf(text, sizeof text, "2001:db8::%x", bytes[15]);
    return text;
  }
  return Hex(bytes, 16);
}

// A record as the library's reader for its kind gives it.
std::vector<uint8_t> ReadBack(ILorvan* service, uint32_t kind, uint64_t n, int32_t* result) {
  // The buffer starts zeroed and has 16 bytes to spare, so whatever the reader leaves alone reads
  // as 0. The record goes back as plain bytes because the callers pick fields by offset and not by
  // struct member.
  std::vector<uint8_t> bytes(logfile::RecordSize(kind) + 16);
  void* r = bytes.data();
  switch (kind) {
    case kLvSystem: *result = service->ReadSystemRecord(n, static_cast<SystemRecord*>(r)); break;
    case kLvSecurity: *result = service->ReadSecurityRecord(n, static_cast<SecurityRecord*>(r)); break;
    case kLvTraffic: *result = service->ReadTrafficRecord(n, static_cast<TrafficRecord*>(r)); break;
    case kLvPacket: *result = service->ReadPacketRecord(n, static_cast<PacketRecord*>(r)); break;
    default: *result = service->ReadAuditRecord(n, static_cast<AuditRecord*>(r)); break;
  }
  return bytes;
}

// Copies the value out, so the offset need not be aligned for T. Nothing checks the bounds: the
// caller must pick a T as wide as the field and an offset inside the record.
template <typename T>
T Load(const uint8_t* record, uint32_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// Pairs an address with its family by the last character of the name: an address field ending in 1
// goes with "family1". Without such a field the result is 0, which ExpectedAddress shows as plain
// hex.
uint32_t FamilyFor(uint32_t kind, const uint8_t* record, const LineField& address) {
  const std::string wanted = std::string("family") + address.name[std::strlen(address.name) - 1];
  for (const LineField& f : logfile::LineFields(kind)) {
    if (wanted == f.name) return Load<uint32_t>(record, f.offset);
  }
  return 0;
}

// Every field of the JSON object against the record the reader filled.
void ExpectSameFields(uint32_t kind, const JsonValue& json, const uint8_t* record) {
  // Counts the fields that must appear, for the check of the member total at the end.
  size_t fields = 0;
  for (const LineField& f : logfile::LineFields(kind)) {
    // These forms have no member of their own in the JSON. They are left out of the count too, so
    // one that did turn up would make the total at the end fail.
    if (f.form == FieldForm::kLength8 || f.form == FieldForm::kLengthUnpadded ||
        f.form == FieldForm::kMarker) {
      continue;
    }
    ++fields;
    SCOPED_TRACE(std::string(kKindNames[kind]) + "." + f.name);
    // A missing field ends the comparison of this record here, before the lookup below; the caller
    // still goes on to its next record.
    ASSERT_TRUE(json.has(f.name));
    const JsonValue& v = json[f.name];
    switch (f.form) {
      case FieldForm::kWriteTime:
        // The write time is the first 64-bit value of a record of any kind, so it is loaded from
        // offset 0 and not from the field's own offset.
        EXPECT_EQ(v.text, IsoOf(Load<uint64_t>(record, 0)));
        break;
      case FieldForm::kHex8:
      case FieldForm::kHexUnpadded32:
        // The type is checked apart from the value because a quoted "12" and a bare 12 hold the
        // same digits, and only the bare one is right here.
        EXPECT_EQ(v.type, JsonValue::Type::kNumber);
        EXPECT_EQ(v.number(), Load<uint32_t>(record, f.offset));
        break;
      case FieldForm::kHex16:
      case FieldForm::kHexUnpadded64: {
        const uint64_t value = Load<uint64_t>(record, f.offset);
        // Times and plain 64-bit numbers share one form, so the name decides: a field ending in
        // "_time" must be an ISO string, any other a number.
        if (std::string(f.name).ends_with("_time")) {
          EXPECT_EQ(v.text, IsoOf(value));
        } else {
          EXPECT_EQ(v.number(), value);
        }
        break;
      }
      case FieldForm::kFlag8:
        EXPECT_EQ(v.number(), record[f.offset]);
        break;
      case FieldForm::kText:
        EXPECT_EQ(v.type, JsonValue::Type::kString);
        // The text ends at its first zero byte; whatever follows in the record's array is not
        // compared.
        EXPECT_EQ(v.text, std::string(reinterpret_cast<const char*>(record + f.offset)));
        break;
      case FieldForm::kData:
        // The byte count stands in another field of the same record, found through count_offset. A
        // count of 4 must give 8 hex digits.
        EXPECT_EQ(v.text, Hex(record + f.offset, Load<uint32_t>(record, f.count_offset)));
        break;
      case FieldForm::kRaw16:
      case FieldForm::kHexBytes16:
        EXPECT_EQ(v.text, Hex(record + f.offset, 16));
        break;
      case FieldForm::kAddress:
        EXPECT_EQ(v.text, ExpectedAddress(FamilyFor(kind, record, f), record + f.offset));
        break;
      default:
        // A form without a case above still has to be present and is still counted, but its value
        // goes unchecked. A new form needs its own case to be compared.
        break;
    }
  }
  // Catches members nobody asked for. Text that is not valid UTF-8 adds a "_hex" member, so the
  // sample texts must be valid for this total to hold.
  EXPECT_EQ(json.members.size(), fields + 4) << "log, number, offset, length and the fields";
}

// Misuse ends with status 2 and speaks on standard error; help and version that were asked for end
// with 0 and go to standard output.
TEST(ToolCommands, HelpAndUsage) {
  const ToolRun bare = RunTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("usage: lorvan COMMAND"), std::string::npos) << bare.err;
  EXPECT_EQ(bare.out, "");

  EXPECT_EQ(RunTool({"--version"}).out, "lorvan 1.0.1001\n");

  const ToolRun unknown = RunTool({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command \"frobnicate\""), std::string::npos);

  for (const char* command : {"demo", "info", "dump", "check", "ext", "tail"}) {
    const ToolRun help = RunTool({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    // A search with rfind from position 0 can match only at the very start, so nothing may be
    // printed before the usage line.
    EXPECT_EQ(help.out.rfind(std::string("usage: lorvan ") + command, 0), 0u) << help.out;
    const ToolRun version = RunTool({command, "--version"});
    EXPECT_EQ(version.status, 0) << command;
    EXPECT_EQ(version.out, "lorvan 1.0.1001\n") << command;
    // The "x" stands where a file name would, yet the complaint must be about the option and must
    // name the command.
    const ToolRun bad = RunTool({command, "--no-such-option", "x"});
    EXPECT_EQ(bad.status, 2) << command;
    EXPECT_NE(bad.err.find(std::string("lorvan ") + command + ": unknown option --no-such-option"),
              std::string::npos)
        << bad.err;
  }
  // A missing file also ends with status 2, so it is the message that shows the number was
  // refused.
  const ToolRun number = RunTool({"dump", "--from", "ten", "x.log"});
  EXPECT_EQ(number.status, 2);
  EXPECT_NE(number.err.find("--from needs a whole number, not \"ten\""), std::string::npos);
}

TEST(ToolCommands, FilesThatCannotBeReadAreNamedWithTheReason) {
  TempDir dir;
  WriteBytes(dir.path("empty.log"), "");
  WriteBytes(dir.path("foreign.txt"), "hello, this is not a log\nat all\n");
  // A copy of a good log, so that its permissions are the one thing wrong with it. The temporary
  // SampleLogs lives to the end of this statement, long enough for its file to be read.
  WriteBytes(dir.path("locked.log"), ReadBytes(SampleLogs().Path(kLvAudit)));
  std::filesystem::permissions(dir.path("locked.log"), std::filesystem::perms::none);
  // Root reads a file whatever its permission bits say. If the content still comes back, the
  // locked case cannot be set up and is skipped below.
  const bool locked_is_readable = !ReadBytes(dir.path("locked.log")).empty();  // as root
  struct Case {
    std::string path;
    // What must follow the path in the message. The reason for the locked file stops after its
    // colon, which leaves the words behind it open.
    const char* reason;
  } cases[] = {
      {dir.path("missing.log"), ": no such file"},
      {dir.str(), ": is a directory"},
      {dir.path("empty.log"), ": is empty"},
      {dir.path("foreign.txt"), ": is not a lorvan log"},
      {dir.path("locked.log"), ": cannot be read: "},
  };
  for (const Case& c : cases) {
    if (locked_is_readable && c.path == dir.path("locked.log")) continue;
    // The commands that read a log must all refuse a file in the same words, with just their own
    // name in front.
    for (const char* command : {"info", "dump", "check", "ext", "tail"}) {
      const ToolRun run = RunTool({command, c.path});
      EXPECT_EQ(run.status, 2) << command << " " << c.path;
      EXPECT_NE(run.err.find(std::string("lorvan ") + command + ": " + c.path + c.reason),
                std::string::npos)
          << command << ": " << run.err;
      // A refused file leaves standard output empty, so a script reading it never takes an error
      // for data.
      EXPECT_EQ(run.out, "") << command;
    }
  }
  // Gives the owner access again before dir goes out of scope. The loop above uses EXPECT checks
  // alone, so a failure there does not skip this line.
  std::filesystem::permissions(dir.path("locked.log"), std::filesystem::perms::owner_all);
}

// GoogleTest builds a new fixture for each TEST_F, so every test has its own set of logs and may
// add damaged copies beside them without disturbing the others.
class ToolOnLogs : public ::testing::Test {
 protected:
  SampleLogs logs_;
};

TEST_F(ToolOnLogs, InfoGivesEveryHeaderFieldAndTheRecordRange) {
  // The service exists until LvDeleteLorvan below, so the tool runs while the library is still in
  // use on the same logs.
  ILorvan* service = logs_.OpenService();
  ASSERT_NE(service, nullptr);
  std::vector<std::string> args{"info"};
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) args.push_back(logs_.Path(kind));
  const ToolRun run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string out = run.out;
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    // The header is read straight from the file and parsed here, so the expected values depend on
    // neither the tool nor the library's readers.
    const std::string header = ReadBytes(logs_.Path(kind)).substr(0, 72);
    unsigned k, max_size, slack, count, wrap, age;
    unsigned long long last;
    // The fields are hex numbers with tabs between them, while info prints them in decimal: a
    // field of 1f must show as 31. All seven must parse, or the values compared below would be
    // unset.
    ASSERT_EQ(std::sscanf(header.c_str(), "%x\t%x\t%x\t%x\t%x\t%llx\t%x", &k, &max_size, &slack,
                          &count, &wrap, &last, &age),
              7);
    uint64_t first = 0;
    // The header holds the last record number but not the first, so the library is asked for that
    // one.
    ASSERT_EQ(service->GetFirstRecordNumber(kind, &first), 0);
    int32_t result = 0;
    // The bytes returned by ReadBack live until the end of the statement, and Load copies the time
    // out of them before that.
    const uint64_t oldest = Load<uint64_t>(ReadBack(service, kind, first, &result).data(), 0);
    const uint64_t newest = Load<uint64_t>(ReadBack(service, kind, last, &result).data(), 0);
    // Builds a line as info lays it out: two blanks, the name padded to 20 columns, a blank, the
    // value. For "wrapped" that makes 14 blanks before "yes".
    auto line = [](const char* name, const std::string& value) {
      char text[160];
      std::snprintf(text, sizeof text, "  %-20s %s\n", name, value.c_str());
      return std::string(text);
    };
    // The whole block is searched for as one piece, so a line missing, added or out of order
    // inside it fails, not just a wrong value.
    const std::string expected =
        logs_.Path(kind) + "\n" +
        line("kind", std::string(kKindNames[kind]) + " (" + std::to_string(kind) + ")") +
        line("max_size", std::to_string(max_size)) + line("slack", std::to_string(slack)) +
        line("record_count", std::to_string(count)) + line("wrap_index", std::to_string(wrap)) +
        line("last_record_number", std::to_string(last)) + line("max_age", std::to_string(age)) +
        line("file_size", std::to_string(std::filesystem::file_size(logs_.Path(kind)))) +
        line("first_record", std::to_string(first)) + line("last_record", std::to_string(last)) +
        line("wrapped", wrap > 0 ? "yes" : "no") + line("oldest_write", IsoOf(oldest)) +
        line("newest_write", IsoOf(newest));
    EXPECT_NE(out.find(expected), std::string::npos) << "expected:\n" << expected << "in:\n" << out;
  }
  // Makes sure that the wrapped case is covered at all; the loop would also pass if every log said
  // "no".
  EXPECT_NE(out.find("  wrapped              yes\n"), std::string::npos) << "the System log wrapped";
  LvDeleteLorvan(service);

  const ToolRun ext = RunTool({"info", logs_.ExtensionPath()});
  ASSERT_EQ(ext.status, 0) << ext.err;
  // Three slots with 0 read last and 2 written last leave slots 1 and 2, hence two unread entries.
  for (const char* expected : {"  kind                 extension\n", "  slot_count           3\n",
                               "  last_read_slot       0\n", "  last_written_slot    2\n",
                               "  unread_entries       2\n"}) {
    EXPECT_NE(ext.out.find(expected), std::string::npos) << expected << " in:\n" << ext.out;
  }
}

TEST_F(ToolOnLogs, DumpJsonAgreesWithTheReadersOnEveryField) {
  ILorvan* service = logs_.OpenService();
  ASSERT_NE(service, nullptr);
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    const ToolRun run = RunTool({"dump", "--json", logs_.Path(kind)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonValue> records = JsonLines(run.out);
    uint64_t first = 0;
    ASSERT_EQ(service->GetFirstRecordNumber(kind, &first), 0);
    // Must hold before the loop, which takes the record at position i to be number first + i:
    // oldest first and without gaps.
    ASSERT_EQ(records.size(), service->GetRecordCount(kind)) << kind;
    const std::string file = ReadBytes(logs_.Path(kind));
    for (size_t i = 0; i < records.size(); ++i) {
      const JsonValue& json = records[i];
      const uint64_t n = first + i;
      EXPECT_EQ(json["log"].text, kKindNames[kind]);
      EXPECT_EQ(json["number"].number(), n);
      // The offset and length name the record's slot in the file.
      const uint64_t offset = json["offset"].number();
      // Comes before substr, which throws when its start lies past the end of the file.
      ASSERT_LT(offset + 8, file.size());
      // A slot begins with its length as eight hex digits, so "0000004d" in the file must be 77 in
      // the JSON.
      EXPECT_EQ(std::strtoull(file.substr(offset, 8).c_str(), nullptr, 16),
                json["length"].number())
          << kind << " #" << n;
      // Starts at -1 so that a result the reader never set is not taken for success.
      int32_t result = -1;
      const std::vector<uint8_t> record = ReadBack(service, kind, n, &result);
      ASSERT_EQ(result, 0);
      ExpectSameFields(kind, json, record.data());
    }
  }
  LvDeleteLorvan(service);
}

TEST_F(ToolOnLogs, DumpTextShowsOneBlockPerRecord) {
  // The offset, length and time of the newest record cannot be known in advance, so they come from
  // the JSON form. The other values follow from how the sample logs are written.
  const ToolRun json = RunTool({"dump", "--json", "--last", "1", logs_.Path(kLvSystem)});
  const std::vector<JsonValue> newest = JsonLines(json.out);
  ASSERT_EQ(newest.size(), 1u);
  // Two records are asked for so that the newest has one before it, which brings in the blank line
  // between blocks.
  const ToolRun run = RunTool({"dump", "--last", "2", logs_.Path(kLvSystem)});
  ASSERT_EQ(run.status, 0) << run.err;
  // The name column is 16 wide here, against 20 in the output of info.
  auto field = [](const char* name, const std::string& value) {
    char text[160];
    std::snprintf(text, sizeof text, "  %-16s %s\n", name, value.c_str());
    return std::string(text);
  };
  const std::string data = "data " + std::to_string(kSystemRecords);
  const std::string expected =
      "\nrecord " + std::to_string(kSystemRecords) + "  offset " + newest[0]["offset"].text +
      "  length " + newest[0]["length"].text + "\n" + field("time", newest[0]["time"].text) +
      field("code1", std::to_string(kSystemRecords)) + field("code2", "2") +
      field("source_name", "\"tool-test\"") + field("code3", "3") +
      field("message", "\"" + SystemMessage(kSystemRecords) + "\"") +
      field("data_length", std::to_string(data.size())) + field("data", Hex(data.data(), data.size()));
  // Without this the unsigned subtraction in the next line would wrap round on a short output, and
  // substr would throw.
  ASSERT_GT(run.out.size(), expected.size());
  // Compares the very end of the output, so nothing may follow the last block.
  EXPECT_EQ(run.out.substr(run.out.size() - expected.size()), expected);
  // The first block must open the output, with no blank line in front of it.
  EXPECT_EQ(run.out.rfind("record " + std::to_string(kSystemRecords - 1) + "  offset ", 0), 0u);
}

TEST_F(ToolOnLogs, DumpAndTailSelectRecordsByNumber) {
  const ToolRun all = RunTool({"dump", "--json", logs_.Path(kLvSystem)});
  const std::vector<JsonValue> records = JsonLines(all.out);
  ASSERT_GT(records.size(), 4u);
  const uint64_t first = records.front()["number"].number();
  const uint64_t last = records.back()["number"].number();
  // Record 1 must be gone from the file, because one case below asks for exactly that record and
  // expects nothing.
  ASSERT_GT(first, 1u) << "the small System log has wrapped";
  ASSERT_EQ(last, kSystemRecords);
  auto numbers = [](const std::string& out) {
    std::vector<uint64_t> n;
    for (const JsonValue& v : JsonLines(out)) n.push_back(v["number"].number());
    return n;
  };
  // Both ends are included: range(5, 7) is 5, 6, 7. A start above the end gives an empty list.
  auto range = [](uint64_t from, uint64_t to) {
    std::vector<uint64_t> n;
    for (uint64_t i = from; i <= to; ++i) n.push_back(i);
    return n;
  };
  const std::string path = logs_.Path(kLvSystem);
  const std::string f1 = std::to_string(first + 1);
  const std::string l1 = std::to_string(last - 1);
  struct Case {
    // With a last record of 40, "--last 3" gives 38 to 40, and with "--to 39" it counts back from
    // there: 37 to 39. Plain tail gives ten records, 31 to 40, so the sample log must keep at
    // least ten. A count above what is kept gives everything there is.
    std::vector<std::string> args;
    std::vector<uint64_t> expected;
  } cases[] = {
      {{"dump", "--json", "--from", f1, path}, range(first + 1, last)},
      {{"dump", "--json", "--to", l1, path}, range(first, last - 1)},
      {{"dump", "--json", "--from", f1, "--to", l1, path}, range(first + 1, last - 1)},
      {{"dump", "--json", "--last", "3", path}, range(last - 2, last)},
      {{"dump", "--json", "--last", "3", "--to", l1, path}, range(last - 3, last - 1)},
      {{"dump", "--json", "--from", "1", "--to", "1", path}, {}},
      {{"dump", "--json", "--from", std::to_string(last + 5), path}, {}},
      {{"tail", "--json", path}, range(last - 9, last)},
      {{"tail", "--json", "-n", "2", path}, range(last - 1, last)},
      {{"tail", "--json", "-n2", path}, range(last - 1, last)},
      {{"tail", "--json", "--lines=2", path}, range(last - 1, last)},
      {{"tail", "--json", "--lines", "2", path}, range(last - 1, last)},
      {{"dump", "--json", "--last=2", path}, range(last - 1, last)},
      {{"tail", "--json", "-n", "0", path}, {}},
      {{"tail", "--json", "-n", "1000", path}, range(first, last)},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    // Selecting no record is not an error: the status stays 0 and the output is empty.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(numbers(run.out), c.expected) << c.args[0] << " " << c.args[2];
  }
}

TEST_F(ToolOnLogs, ExtShowsTheSlotTableAndTheEntries) {
  const ToolRun run = RunTool({"ext", "--json", logs_.ExtensionPath()});
  ASSERT_EQ(run.status, 0) << run.err;
  JsonValue json;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &json, &error)) << error << ": " << run.out;
  EXPECT_EQ(json["header"]["slot_count"].number(), kExtensionEntries);
  EXPECT_EQ(json["header"]["last_read_slot"].text, "0");
  EXPECT_EQ(json["header"]["last_written_slot"].text, "2");
  // Only slot 0 has been read, so every entry but one is unread.
  EXPECT_EQ(json["unread_entries"].number(), kExtensionEntries - 1);
  const JsonValue& slots = json["slots"];
  ASSERT_EQ(slots.items.size(), kExtensionEntries);
  // The first entry is expected at 55 and each takes 71 bytes plus its data, with no gap between
  // them. Ten bytes of data in slot 0 would make it 81 long and put slot 1 at 136.
  uint64_t offset = 55;
  uint64_t unread_bytes = 0;
  for (uint32_t slot = 0; slot < kExtensionEntries; ++slot) {
    const JsonValue& s = slots.items[slot];
    // Slots count from 0 and the sample entries from 1, so slot 0 holds entry 1 with code 1.
    const std::string data = ExtensionData(slot + 1);
    EXPECT_EQ(s["slot"].number(), slot);
    EXPECT_EQ(s["offset"].number(), offset);
    EXPECT_EQ(s["length"].number(), 71 + data.size());
    EXPECT_EQ(s["unread"].boolean, slot > 0);
    EXPECT_EQ(s["code"].number(), slot + 1);
    EXPECT_EQ(s["data"].text, Hex(data.data(), data.size()));
    EXPECT_EQ(s["first_time"].text, s["time"].text) << "a first time of 0 is the time of writing";
    offset += 71 + data.size();
    // Adds up the same slots that must be marked unread, for the total checked after the loop.
    if (slot > 0) unread_bytes += 71 + data.size();
  }
  EXPECT_EQ(json["unread_bytes"].number(), unread_bytes);

  const ToolRun text = RunTool({"ext", logs_.ExtensionPath()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("slot 0  offset 55  length " + std::to_string(71 + ExtensionData(1).size()) +
                          "  read\n"),
            std::string::npos)
      << text.out;
  // The text form shows the data as quoted text, where the JSON gives it in hex.
  EXPECT_NE(text.out.find("\"" + ExtensionData(3) + "\""), std::string::npos);
  EXPECT_NE(text.out.find("unread 2 entries"), std::string::npos);

  // Main logs and extension files have their own commands. Each refuses the other's file with
  // status 2 and says what the file is.
  const ToolRun wrong = RunTool({"ext", logs_.Path(kLvSystem)});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("is a main log"), std::string::npos);
  const ToolRun dump = RunTool({"dump", logs_.ExtensionPath()});
  EXPECT_EQ(dump.status, 2);
  EXPECT_NE(dump.err.find("is an extension file"), std::string::npos);
}

// Spoils the length field of the record at `number`'s offset in a copy.
std::string Damaged(const std::string& path, const std::string& copy, uint64_t* offset) {
  // Of the last two records the first is taken, the one before the newest, so that an intact
  // record follows the damage.
  const ToolRun dump = RunTool({"dump", "--json", "--last", "2", path});
  const std::vector<JsonValue> two = JsonLines(dump.out);
  std::string bytes = ReadBytes(path);
  *offset = two.empty() ? 0 : two[0]["offset"].number();
  // No z is a hex digit, so the length cannot be parsed. Eight characters replace eight, which
  // keeps the file size and every later offset as they were.
  bytes.replace(*offset, 8, "zzzzzzzz");
  WriteBytes(copy, bytes);
  return copy;
}

TEST_F(ToolOnLogs, CheckTellsSoundFromDamagedAndUnreadable) {
  std::vector<std::string> sound{"check"};
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) sound.push_back(logs_.Path(kind));
  sound.push_back(logs_.ExtensionPath());
  const ToolRun ok = RunTool(sound);
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    EXPECT_NE(ok.out.find(logs_.Path(kind) + ": sound (main log)\n"), std::string::npos);
  }
  EXPECT_NE(ok.out.find(logs_.ExtensionPath() + ": sound (extension file)\n"), std::string::npos);

  uint64_t offset = 0;
  // The sample audit log ends with record 3, so the spoiled record is number 2, at index position
  // 1 counted from 0.
  const std::string damaged = Damaged(logs_.Path(kLvAudit), logs_.dir().path("damaged.log"), &offset);
  const ToolRun bad = RunTool({"check", logs_.Path(kLvSecurity), damaged});
  // Damage gives status 1, apart from 2 for a file that cannot be read. The sound file beside it
  // is still reported as sound.
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find(logs_.Path(kLvSecurity) + ": sound"), std::string::npos);
  char problem[96];
  // The offset is given in decimal and in hex, as in 255 (0xff). The text stops after the index
  // position, so the wording behind it is left open.
  std::snprintf(problem, sizeof problem, "  offset %" PRIu64 " (0x%" PRIx64 "): record 2 (index position 1)",
                offset, offset);
  EXPECT_NE(bad.out.find(damaged + ": damaged (main log), 1 problem\n" + problem), std::string::npos)
      << bad.out;

  // The damaged file comes first, so this also shows that check goes on to the next file after
  // finding damage.
  const ToolRun unreadable = RunTool({"check", damaged, logs_.dir().path("missing.log")});
  EXPECT_EQ(unreadable.status, 2) << "a file that cannot be read outweighs a damaged one";
  EXPECT_NE(unreadable.out.find(damaged + ": damaged"), std::string::npos);

  // The other commands report the damage too, and say so in their status;
  // dump and tail print the intact records around it.
  const ToolRun info = RunTool({"info", damaged});
  EXPECT_EQ(info.status, 1) << info.err;
  EXPECT_NE(info.err.find("the record lengths cannot be followed"), std::string::npos) << info.err;
  for (const char* command : {"dump", "tail"}) {
    const ToolRun run = RunTool({command, "--json", damaged});
    EXPECT_EQ(run.status, 1) << command << ": " << run.err;
    EXPECT_NE(run.err.find(damaged + ": offset " + std::to_string(offset) + ": record 2"),
              std::string::npos)
        << command << ": " << run.err;
    std::vector<uint64_t> numbers;
    for (const JsonValue& v : JsonLines(run.out)) numbers.push_back(v["number"].number());
    // Record 3 has to be found although the length in front of it is unreadable; stopping at the
    // damage would give 1 alone.
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 3})) << command;
  }
}

TEST_F(ToolOnLogs, NoCommandChangesAByte) {
  uint64_t offset = 0;
  const std::string damaged = Damaged(logs_.Path(kLvSecurity), logs_.dir().path("damaged.log"), &offset);
  std::string torn_extension = ReadBytes(logs_.ExtensionPath());
  // Cuts into the last entry of the extension file, so the commands also meet a file that ends too
  // early.
  torn_extension.resize(torn_extension.size() - 5);
  WriteBytes(logs_.dir().path("torn-ext.log"), torn_extension);
  std::vector<std::string> files{damaged, logs_.ExtensionPath(), logs_.dir().path("torn-ext.log")};
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) files.push_back(logs_.Path(kind));
  for (const std::string& file : files) {
    const std::string before = ReadBytes(file);
    // Taken before the first command and compared after the last. It would show a file written
    // again with the very same bytes, which comparing the contents cannot.
    const auto written = std::filesystem::last_write_time(file);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"info"}, {"dump"}, {"dump", "--json"}, {"check"}, {"ext"},
          {"ext", "--json"}, {"tail"}, {"tail", "--json", "-n", "100"}}) {
      args.push_back(file);
      const ToolRun run = RunTool(args);
      // Some pairs are bound to fail, such as ext on a main log, so any status will do except -1,
      // which stands for a tool that did not start or did not end in time.
      EXPECT_NE(run.status, -1) << args[0] << " " << file;
      EXPECT_EQ(ReadBytes(file), before) << args[0] << " changed " << file;
    }
    EXPECT_EQ(std::filesystem::last_write_time(file), written) << file;
  }
}

// Texts may hold any byte; the JSON stays valid and says what they hold.
TEST(ToolJson, TextsWithAnyByteStayValidJson) {
  TempDir dir;
  const std::string path = dir.path("sys.log");
  ILorvan* service = LvCreateLorvan(nullptr, path.c_str(), dir.path("sec.log").c_str(),
                                    dir.path("tra.log").c_str(), dir.path("pkt.log").c_str(),
                                    dir.path("aud.log").c_str(), 0);
  ASSERT_NE(service, nullptr);
  auto record = std::make_unique<SystemRecord>();
  // The texts are copied in without a closing NUL; the zeroed record supplies it.
  std::memset(record.get(), 0, sizeof *record);
  // Two characters beyond ASCII are valid and must pass unchanged. After them \xff can start no
  // UTF-8 sequence, and \xc3 needs a second byte but meets a blank.
  const std::string message = std::string("quote \" backslash \\ cr\r lf\n nul-free \x01\x1f\x7f") +
                              " caf\xc3\xa9 \xe6\x97\xa5 bad \xff\xc3 end";
  std::memcpy(record->message, message.data(), message.size());
  std::memcpy(record->source_name, "src\xe9", 4);
  // Writes the record as it was filled, byte for byte. The cast is unchecked and relies on
  // LvCreateLorvan having made a CLorvan.
  ASSERT_EQ(static_cast<CLorvan*>(service)->WriteLogRecord(kLvSystem, record.get()), 0);
  LvDeleteLorvan(service);

  const ToolRun run = RunTool({"dump", "--json", path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<JsonValue> records = JsonLines(run.out);
  ASSERT_EQ(records.size(), 1u);
  // Each bad byte becomes a replacement character of its own, ef bf bd in UTF-8, so the two of
  // them give two.
  EXPECT_EQ(records[0]["message"].text,
            std::string("quote \" backslash \\ cr\r lf\n nul-free \x01\x1f\x7f") +
                " caf\xc3\xa9 \xe6\x97\xa5 bad \xef\xbf\xbd\xef\xbf\xbd end");
  EXPECT_EQ(records[0]["source_name"].text, "src\xef\xbf\xbd");
  // The bytes that are not UTF-8 are kept beside, in hex; valid texts get
  // no such field.
  EXPECT_EQ(records[0]["message_hex"].text, Hex(message.data(), message.size()));
  // The hex covers the whole text and not just the bad byte: 73 72 63 is "src", then e9.
  EXPECT_EQ(records[0]["source_name_hex"].text, "737263e9");
  EXPECT_EQ(run.out.find("\"data_hex\""), std::string::npos);
  // Looks at the raw output, since parsing turns the escapes back into characters. JSON itself
  // would allow 7f unescaped; the tool escapes it as well.
  EXPECT_NE(run.out.find("\\u0001\\u001f\\u007f"), std::string::npos) << run.out;

  const ToolRun text = RunTool({"dump", path});
  // The text form escapes quotes, backslashes and control characters, prints valid UTF-8 as it is
  // and shows each bad byte as \x and two digits, so nothing is replaced here.
  EXPECT_NE(text.out.find("\"quote \\\" backslash \\\\ cr\\r lf\\n nul-free \\x01\\x1f\\x7f caf\xc3\xa9 "
                          "\xe6\x97\xa5 bad \\xff\\xc3 end\""),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace lorvan::test
