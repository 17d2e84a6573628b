/*
 * Renders one decoded record as a text block, a JSON object or a single short line. The three
 * forms share the field table of the record's kind: ShownFields picks and orders the fields, and
 * FieldValue reads each at its offset in the record structure and formats it by its form. Output
 * is appended to the caller's string, so several records can be gathered in one. The record must
 * match the kind passed with it, since the offsets come from that kind's table.
 */
#include "record_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "logfile/line_format.h"
#include "lorvan/records.h"
#include "text_escape.h"
#include "time_format.h"

namespace lorvan::tool {
namespace {

using logfile::FieldForm;
using logfile::LineField;

constexpr uint32_t kFamilyInet = 2;
// AF_INET6 has a different value on each platform; accepting both lets an address be shown
// whichever system runs the tool.
constexpr uint32_t kFamilyInet6Windows = 23;
constexpr uint32_t kFamilyInet6Linux = 10;
constexpr int kNameWidth = 16;

const uint8_t* Member(const void* record, uint32_t offset) {
  return static_cast<const uint8_t*>(record) + offset;
}

// memcpy reads the member without needing it to be aligned; the bytes are taken in the host's
// order.
uint32_t Load32(const void* record, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, Member(record, offset), sizeof v);
  return v;
}

uint64_t Load64(const void* record, uint32_t offset) {
  uint64_t v;
  std::memcpy(&v, Member(record, offset), sizeof v);
  return v;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The fields a reader fills, in the order of the record structure.
std::vector<LineField> ShownFields(uint32_t kind) {
  std::vector<LineField> fields;
  // Length and marker fields carry no value to show. The table need not be in structure order,
  // hence the sort by offset below.
  for (const LineField& f : logfile::LineFields(kind)) {
    if (f.form == FieldForm::kLength8 || f.form == FieldForm::kLengthUnpadded ||
        f.form == FieldForm::kMarker) {
      continue;
    }
    fields.push_back(f);
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const LineField& a, const LineField& b) { return a.offset < b.offset; });
  return fields;
}

// The family member that goes with an address member: "address1" goes
// with "family1".
uint32_t FamilyOf(uint32_t kind, const void* record, const LineField& address) {
  // Takes the trailing digits of the name, so "address1" looks for "family1" and a plain "address"
  // for "family". Without a match the result is 0, which AddressText shows as hex bytes.
  const std::string_view name = address.name;
  const std::string wanted = "family" + std::string(name.substr(name.find_last_not_of("0123456789") + 1));
  for (const LineField& f : logfile::LineFields(kind)) {
    if (wanted == f.name) return Load32(record, f.offset);
  }
  return 0;
}

enum class Style { kText, kJson };

// The largest integer every double holds exactly.
constexpr uint64_t kExactInDouble = (uint64_t{1} << 53) - 1;

std::string Unsigned64(uint64_t value, Style style) {
  // Room for 20 digits, two quotes and the terminator. In JSON 9007199254740991 stays a number,
  // while 9007199254740992 becomes a string, as many readers would round it.
  char number[32];
  const bool quoted = style == Style::kJson && value > kExactInDouble;
  std::snprintf(number, sizeof number, quoted ? "\"%" PRIu64 "\"" : "%" PRIu64, value);
  return number;
}

// Stops at the first zero byte or at the member's size, so text that fills the member needs no
// terminator. The view points into the record and must not outlive it.
std::string_view TextOf(const void* record, const LineField& f) {
  const char* text = reinterpret_cast<const char*>(Member(record, f.offset));
  return std::string_view(text, strnlen(text, f.size));
}

// The value of one field, as JSON (a number or a string) or as text.
std::string FieldValue(uint32_t kind, const void* record, const LineField& f, Style style) {
  const bool json = style == Style::kJson;
  auto string = [json](std::string_view s) { return json ? JsonString(s) : std::string(s); };
  char number[32];
  switch (f.form) {
    case FieldForm::kWriteTime:
      return string(IsoTime(Load64(record, f.offset)));
    case FieldForm::kHex8:
    case FieldForm::kHexUnpadded32:
      std::snprintf(number, sizeof number, "%" PRIu32, Load32(record, f.offset));
      return number;
    case FieldForm::kHex16:
    case FieldForm::kHexUnpadded64: {
      const uint64_t value = Load64(record, f.offset);
      // The table has no separate form for such times; the name's ending alone tells them from
      // plain 64-bit numbers.
      if (EndsWith(f.name, "_time")) return string(IsoTime(value));
      return Unsigned64(value, style);
    }
    case FieldForm::kFlag8:
      std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(*Member(record, f.offset)));
      return number;
    case FieldForm::kText: {
      const std::string_view view = TextOf(record, f);
      return json ? JsonString(view) : QuotedText(view);
    }
    case FieldForm::kData: {
      // The count comes from the record itself, so it is capped at the member's size: a count of
      // 300 for a 256-byte member shows 256 bytes.
      const uint32_t count = std::min(Load32(record, f.count_offset), f.size);
      return string(HexBytes(Member(record, f.offset), count));
    }
    case FieldForm::kRaw16:
    case FieldForm::kHexBytes16:
      return string(HexBytes(Member(record, f.offset), 16));
    case FieldForm::kAddress:
      return string(AddressText(FamilyOf(kind, record, f), Member(record, f.offset)));
    case FieldForm::kLength8:
    case FieldForm::kLengthUnpadded:
    case FieldForm::kMarker:
      break;
  }
  // Forms that ShownFields leaves out end here; null keeps a JSON object well formed.
  return json ? "null" : "";
}

std::string Ipv6Text(const uint8_t bytes[16]) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups becomes "::" (the first of
  // equal runs).
  int best = -1;
  // Starting at 1 with a strict comparison leaves a single zero group written as "0" and keeps the
  // first of equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Skips the rest of the run; the loop's own ++i accounts for its last group.
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    out += group;
  }
  return out;
}

}  // namespace

const char* KindName(uint32_t kind) {
  // Indexed by kind number. If kLvKindCount grows without a name added here, the new entry is a
  // null pointer.
  static const char* const kNames[kLvKindCount] = {"system", "security", "traffic", "packet",
                                                   "audit"};
  return kind < kLvKindCount ? kNames[kind] : "unknown";
}

std::string AddressText(uint32_t family, const void* address) {
  uint8_t bytes[16];
  // Copies 16 bytes whatever the family, so even an IPv4 address, which uses the first four, must
  // lie in a 16-byte member.
  std::memcpy(bytes, address, sizeof bytes);
  if (family == kFamilyInet) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  if (family == kFamilyInet6Windows || family == kFamilyInet6Linux) return Ipv6Text(bytes);
  return HexBytes(bytes, sizeof bytes);
}

void AppendRecordText(std::string* out, uint32_t kind, const RecordPlace& place,
                      const void* record) {
  AppendRecordTextOf(out, kind, place, record, nullptr);
}

void AppendRecordTextOf(std::string* out, uint32_t kind, const RecordPlace& place,
                        const void* record, const std::string* file) {
  char line[128];
  std::snprintf(line, sizeof line, "record %" PRIu64 "  offset %" PRIu32 "  length %" PRIu32 "\n",
                place.number, place.offset, place.length);
  out->append(line);
  if (file != nullptr) {
    std::snprintf(line, sizeof line, "  %-*s ", kNameWidth, "file");
    out->append(line);
    out->append(QuotedText(*file));
    out->push_back('\n');
  }
  for (const LineField& f : ShownFields(kind)) {
    std::snprintf(line, sizeof line, "  %-*s ", kNameWidth, f.name);
    out->append(line);
    // Values go straight to out because they may be longer than the line buffer.
    out->append(FieldValue(kind, record, f, Style::kText));
    out->push_back('\n');
  }
}

void AppendRecordJson(std::string* out, uint32_t kind, const RecordPlace& place,
                      const void* record, const std::string* file) {
  out->append("{\"log\":\"");
  out->append(KindName(kind));
  out->push_back('"');
  if (file != nullptr) {
    out->append(",\"file\":");
    out->append(JsonString(*file));
  }
  char head[128];
  std::snprintf(head, sizeof head, ",\"number\":%s,\"offset\":%" PRIu32 ",\"length\":%" PRIu32,
                Unsigned64(place.number, Style::kJson).c_str(), place.offset, place.length);
  out->append(head);
  for (const LineField& f : ShownFields(kind)) {
    out->append(",\"");
    out->append(f.name);
    out->append("\":");
    out->append(FieldValue(kind, record, f, Style::kJson));
    if (f.form == FieldForm::kText) {
      const std::string_view text = TextOf(record, f);
      // A JSON string holds Unicode text, so bytes that are not valid UTF-8 are also given exactly
      // in a second member, such as "message_hex" beside "message".
      if (!IsValidUtf8(text)) {
        out->append(",\"");
        out->append(f.name);
        out->append("_hex\":\"");
        out->append(HexBytes(text.data(), text.size()));
        out->push_back('"');
      }
    }
  }
  out->append("}\n");
}

void AppendRecordShort(std::string* out, uint32_t kind, const RecordPlace& place,
                       const void* record, const std::string* file) {
  // The write time is the first member of the record structure, hence offset 0.
  out->append(IsoTime(Load64(record, 0)));
  out->push_back(' ');
  out->append(file != nullptr ? *file : std::string(KindName(kind)));
  out->push_back(' ');
  out->append(std::to_string(place.number));
  std::optional<LineField> main;
  for (const LineField& f : ShownFields(kind)) {
    if (f.form != FieldForm::kText) continue;
    // The first text field serves until one named "message" replaces it; a kind without text
    // fields ends its line after the number.
    if (!main || std::string_view(f.name) == "message") main = f;
    if (std::string_view(f.name) == "message") break;
  }
  if (main) {
    const std::string quoted = QuotedText(TextOf(record, *main));
    out->push_back(' ');
    // Drops the quotation mark at each end but keeps the escapes, so the record stays on one line:
    // of the 11 characters of "disk full" with its quotes, 9 are copied from index 1.
    out->append(quoted, 1, quoted.size() - 2);
  }
  out->push_back('\n');
}

}  // namespace lorvan::tool
