/*
 * Renders a decoded record, a plain structure in memory, by walking the field table that also
 * describes the log line. ShownFields picks the fields and their order, FieldValue turns one into
 * text or a JSON value by its form, and the two Append functions put the record's place and the
 * separators around them. A field added to the table therefore shows up in both outputs without a
 * change here, unless it has a new form.
 */
#include "record_format.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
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

// Both IPv6 numbers are accepted on either platform, so a log prints the same wherever it is read.
constexpr uint32_t kFamilyInet = 2;
constexpr uint32_t kFamilyInet6Windows = 23;
constexpr uint32_t kFamilyInet6Linux = 10;
constexpr int kNameWidth = 16;

const uint8_t* Member(const void* record, uint32_t offset) {
  return static_cast<const uint8_t*>(record) + offset;
}

// Copies the bytes out because the record arrives as an untyped pointer; memcpy needs neither
// alignment nor a matching type at that offset.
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
  for (const LineField& f : logfile::LineFields(kind)) {
    // Lengths and markers belong to the written line and carry no value of their own to show.
    // FieldValue has no rendering for them either.
    if (f.form == FieldForm::kLength8 || f.form == FieldForm::kLengthUnpadded ||
        f.form == FieldForm::kMarker) {
      continue;
    }
    fields.push_back(f);
  }
  // The table is in line order; sorting by offset gives structure order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const LineField& a, const LineField& b) { return a.offset < b.offset; });
  return fields;
}

// The family member that goes with an address member: "address1" goes
// with "family1".
uint32_t FamilyOf(uint32_t kind, const void* record, const LineField& address) {
  const std::string_view name = address.name;
  // Cuts the name after its last character that is not a digit: in "address1" that is index 6, so
  // substr(7) gives "1" and the wanted name is "family1". A name without digits looks for plain
  // "family".
  const std::string wanted = "family" + std::string(name.substr(name.find_last_not_of("0123456789") + 1));
  for (const LineField& f : logfile::LineFields(kind)) {
    if (wanted == f.name) return Load32(record, f.offset);
  }
  // No family matches 0, so AddressText falls back to hexadecimal.
  return 0;
}

enum class Style { kText, kJson };

// The value of one field, as JSON (a number or a string) or as text.
std::string FieldValue(uint32_t kind, const void* record, const LineField& f, Style style) {
  const bool json = style == Style::kJson;
  // For values that JSON must quote. Numbers are returned without it and stay bare in both styles.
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
      // The form does not tell a time from another 64-bit number; the name's ending does. Renaming
      // such a field changes how it prints.
      if (EndsWith(f.name, "_time")) return string(IsoTime(value));
      std::snprintf(number, sizeof number, "%" PRIu64, value);
      return number;
    }
    case FieldForm::kFlag8:
      std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(*Member(record, f.offset)));
      return number;
    case FieldForm::kText: {
      const char* text = reinterpret_cast<const char*>(Member(record, f.offset));
      // The search stops at the field's size, so a text that fills its field without a terminating
      // null is not read past its end.
      const std::string_view view(text, strnlen(text, f.size));
      return json ? JsonString(view) : QuotedText(view);
    }
    case FieldForm::kData: {
      // The count comes from the record itself and is capped at the field's size: a count of 300
      // for a 256-byte field prints 256 bytes.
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
  return json ? "null" : "";
}

// For the groups 2001 db8 0 0 0 0 0 1 the scan finds best = 2 and best_length = 5, and the result
// is "2001:db8::1". Sixteen zero bytes give "::".
std::string Ipv6Text(const uint8_t bytes[16]) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups becomes "::" (the first of
  // equal runs).
  int best = -1;
  // Starting at 1 makes a single zero group too short to replace.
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
      // The loop's own ++i adds the last step: from 2 with a run of 5, i becomes 6 and then 7.
      i += best_length - 1;
      continue;
    }
    // No colon is added after "::", which already ends in one.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(group, sizeof group, "%x", groups[i]);
    out += group;
  }
  return out;
}

}  // namespace

const char* KindName(uint32_t kind) {
  static const char* const kNames[kLvKindCount] = {"system", "security", "traffic", "packet",
                                                   "audit"};
  return kind < kLvKindCount ? kNames[kind] : "unknown";
}

std::string AddressText(uint32_t family, const void* address) {
  uint8_t bytes[16];
  // Copies 16 bytes for IPv4 too, so the caller must supply the full array even though only four
  // are printed.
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
  char line[128];
  std::snprintf(line, sizeof line, "record %" PRIu64 "  offset %" PRIu32 "  length %" PRIu32 "\n",
                place.number, place.offset, place.length);
  out->append(line);
  for (const LineField& f : ShownFields(kind)) {
    // Only the padded name goes through the fixed buffer; the value is appended directly, so its
    // length is not limited by it.
    std::snprintf(line, sizeof line, "  %-*s ", kNameWidth, f.name);
    out->append(line);
    out->append(FieldValue(kind, record, f, Style::kText));
    out->push_back('\n');
  }
}

void AppendRecordJson(std::string* out, uint32_t kind, const RecordPlace& place,
                      const void* record) {
  char head[160];
  std::snprintf(head, sizeof head,
                "{\"log\":\"%s\",\"number\":%" PRIu64 ",\"offset\":%" PRIu32 ",\"length\":%" PRIu32,
                KindName(kind), place.number, place.offset, place.length);
  out->append(head);
  for (const LineField& f : ShownFields(kind)) {
    // The head has already written four members, so a leading comma is right for the first field
    // too.
    out->append(",\"");
    out->append(f.name);
    out->append("\":");
    out->append(FieldValue(kind, record, f, Style::kJson));
  }
  out->append("}\n");
}

}  // namespace lorvan::tool
