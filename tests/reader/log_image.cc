/*
 * Builds log files by hand, supplies sample records, compares records field by field and runs the
 * service on files in a test directory. The line builders turn a record into the text of one line,
 * with a length in front that counts itself. UnwrappedLog joins such lines behind a header,
 * LogDir::Write stores the result, and LogDir::Open creates a service that reads it. The line
 * builders do not use the service's own writing code, so a test can set one against the other.
 * LogDir owns the service, and a new Open or a Close ends the one before.
 */
#include "reader/log_image.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace lorvan::test {
namespace {

// Indexed by kind, so the order must match the kind constants.
const char* const kNames[kLvKindCount] = {"system.log", "security.log", "traffic.log",
                                          "packet.log", "audit.log"};

// N comes from the array type, so the limit always fits the field. A longer text is cut to N - 1
// characters and terminated.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

// Raw bytes that a scan for separators would trip over.
void FillRaw(uint8_t* bytes, size_t count, uint32_t seed) {
  // Tab, line end characters and zero would each end a field early if data were scanned as text
  // and not taken by its length.
  static const uint8_t kAwkward[] = {'\t', '\r', '\n', 0, ' ', 0xff};
  for (size_t i = 0; i < count; ++i) {
    // Every third byte is an awkward one, and the seed shifts which comes first. With seed 1, byte
    // 0 is a carriage return, byte 1 is 8 and byte 3 is a line feed.
    bytes[i] = (i % 3 == 0) ? kAwkward[(i / 3 + seed) % sizeof kAwkward]
                            : static_cast<uint8_t>(i * 7 + seed);
  }
}

template <size_t N>
std::string T(const char (&field)[N]) {
  return Text(field);
}

// Takes exactly length bytes and does not stop at a zero. The caller must keep length within the
// array.
std::string Data(const uint8_t* data, uint32_t length) { return Raw(data, length); }

}  // namespace

// Pads to eight lowercase digits but does not cut: a value above 32 bits gives more digits and
// would shift the fields behind it.
std::string H8(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIx64, value);
  return text;
}
std::string H16(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}
// No padding: 0 gives "0" and 0x55 gives "55". Audit lines use this form for their codes.
std::string Hx(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIx64, value);
  return text;
}
// Eight groups of four digits with nothing between them, 32 characters in total. Each group is
// printed as a number, high digit first.
std::string Address(const uint16_t (&address)[8]) {
  std::string out;
  for (uint16_t v : address) {
    char text[8];
    std::snprintf(text, sizeof text, "%04hx", v);
    out += text;
  }
  return out;
}
// Two digits per byte in memory order, also 32 characters.
std::string HexBytes(const uint8_t (&value)[16]) {
  std::string out;
  for (uint8_t b : value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b);
    out += text;
  }
  return out;
}
// The count is passed to the string, so zero bytes are kept.
std::string Raw(const void* bytes, size_t count) {
  return std::string(static_cast<const char*>(bytes), count);
}
// The length covers its own eight digits as well as the line end: a rest of 143 bytes gives 151,
// written as 00000097.
std::string WithLength(const std::string& rest) { return H8(8 + rest.size()) + rest; }
// The length counts its own digits, so their number is tried from 1 upward until it agrees. With a
// rest of 15 bytes, one digit would give 16, hex 10, which needs two; two digits give 17, hex 11,
// which fits.
std::string WithUnpaddedLength(const std::string& rest) {
  for (size_t digits = 1;; ++digits) {
    std::string length = Hx(digits + rest.size());
    if (length.size() == digits) return length + rest;
  }
}

// data_length stands before the texts, so a reader knows the size of the raw data before it gets
// there. The data may contain tabs and line ends and can be delimited only by that length.
std::string SystemLine(const SystemRecord& r) {
  return WithLength("\t" + H16(r.time) + "\t" + H8(r.code1) + "\t" + H8(r.code2) + "\t" +
                    H8(r.code3) + "\t" + H8(r.data_length) + "\t" + T(r.message) + "\t" +
                    T(r.source_name) + "\t" + Data(r.data, r.data_length) + "\r\n");
}

// The order in the line is not the order of the names: code10 and code11 come before code9 and
// code8, and the second family and address before the first. Changing it here would make tests
// read fields into the wrong places.
std::string SecurityLine(const SecurityRecord& r, SecurityForm form) {
  std::string s = "\t" + H16(r.time);
  for (uint32_t code : {r.code1, r.code2, r.code3, r.code4, r.code5, r.code6, r.code7}) {
    s += "\t" + H8(code);
  }
  s += "\t" + H16(r.first_time) + "\t" + H16(r.last_time) + "\t" + H8(r.repeat_count) + "\t" +
       H8(r.data_length) + "\t";
  s += T(r.message) + "\t" + T(r.name) + "\t" + T(r.path) + "\t" + Data(r.data, r.data_length);
  // The oldest form stops after the data, but its length is computed in the same way.
  if (form == SecurityForm::kOldest) return WithLength(s + "\r\n");
  // The two values are 16 raw bytes each, not hex digits, so they too may contain separators.
  s += "\t" + Raw(r.value1, 16) + "\t" + Raw(r.value2, 16) + "\t" + T(r.text1) + "\t" +
       T(r.text2) + "\t" + T(r.text3);
  for (uint32_t code : {r.code10, r.code11, r.family2, r.family1, r.code9, r.code8}) {
    s += "\t" + H8(code);
  }
  s += "\t" + Address(r.address2) + "\t" + Address(r.address1);
  s += "\t" + T(r.text4) + "\t" + T(r.long_text1) + "\t" + T(r.long_text2) + "\t" + T(r.text5) +
       "\t" + T(r.product_version) + "\t" + T(r.serial_number);
  // Any flag other than 0 is written as 1, which is why ExpectSameSecurity compares only whether
  // it is set.
  s += "\t" + H8(r.flag != 0 ? 1 : 0) + "\r\n";
  return WithLength(s);
}

std::string TrafficLine(const TrafficRecord& r, TrafficForm form) {
  std::string s = "\t" + H16(r.time);
  for (uint32_t code : {r.code1, r.code2, r.code3, r.code4, r.code5, r.code6}) s += "\t" + H8(code);
  s += "\t" + H16(r.first_time) + "\t" + H16(r.last_time);
  for (uint32_t code : {r.repeat_count, r.code7, r.code8, r.code9}) s += "\t" + H8(code);
  if (form == TrafficForm::kShortValueNoHardware) {
    // Puts the first four value bytes together low byte first: f4 f1 ee eb becomes ebeef1f4. The
    // cast before the shift by 24 keeps a high byte out of the sign bit of an int.
    const uint32_t low = static_cast<uint32_t>(r.value[0]) | (r.value[1] << 8) |
                         (r.value[2] << 16) | (static_cast<uint32_t>(r.value[3]) << 24);
    s += "\t" + H8(low) + "\t" + T(r.name) + "\t" + T(r.text1) + "\t" + T(r.path) + "\r\n";
    return WithLength(s);
  }
  // The full form writes the value as 32 hex digits, but the hardware addresses as raw bytes.
  s += "\t" + HexBytes(r.value) + "\t" + T(r.name) + "\t" + T(r.text1) + "\t" + T(r.path) + "\t" +
       Raw(r.hw_address1, 16) + "\t" + Raw(r.hw_address2, 16) + "\t" + T(r.text2) + "\t" +
       T(r.text3) + "\t" + T(r.text4);
  if (form == TrafficForm::kNoAddresses) return WithLength(s + "\r\n");
  s += "\t" + H8(r.family2) + "\t" + H8(r.family1) + "\t" + Address(r.address2) + "\t" +
       Address(r.address1) + "\r\n";
  return WithLength(s);
}

// data_length stands among the codes, ahead of the data it measures, and code6 comes after code7
// and code8.
std::string PacketLine(const PacketRecord& r, PacketForm form) {
  std::string s = "\t" + H16(r.time);
  for (uint32_t code :
       {r.code1, r.code2, r.code3, r.code4, r.code5, r.data_length, r.code7, r.code8, r.code6}) {
    s += "\t" + H8(code);
  }
  s += "\t" + T(r.name) + "\t" + T(r.path) + "\t" + Data(r.data, r.data_length);
  if (form == PacketForm::kOldest) return WithLength(s + "\r\n");
  // The value must stay the last field: the token test replaces it by counting back from the end
  // of the line.
  s += "\t" + T(r.text) + "\t" + H8(r.family2) + "\t" + H8(r.family1) + "\t" +
       Address(r.address2) + "\t" + Address(r.address1) + "\t" + HexBytes(r.value) + "\r\n";
  return WithLength(s);
}

// Codes are written without padding and the 64-bit time and value1 to value3 with 16 digits.
// code5, name3 and value4 appear only in the group after the marker.
std::string AuditLine(const AuditRecord& r, AuditForm form) {
  std::string s = "\t" + H16(r.time) + "\t" + Hx(r.code1) + "\t" + Hx(r.code2) + "\t" +
                  Hx(r.code3) + "\t" + Hx(r.code4) + "\t" + T(r.message) + "\t" + T(r.name1) +
                  "\t" + H16(r.value1) + "\t" + H16(r.value2) + "\t" + H16(r.value3) + "\t" +
                  T(r.name2) + "\t" + Hx(r.code6) + "\t" + T(r.path1) + "\t" + Hx(r.code7) +
                  "\t" + T(r.path2) + "\t" + T(r.name4) + "\t" + T(r.text) + "\t" + T(r.name5) +
                  "\t" + T(r.name6) + "\t" + Hx(r.code8);
  if (form != AuditForm::kNoMarker) {
    // Marker 1 is the one whose group the reader takes over. The other form writes 2 with the same
    // group behind it.
    s += "\t" + Hx(form == AuditForm::kCurrent ? 1 : 2) + "\t" + Hx(r.code5) + "\t" + T(r.name3) +
         "\t" + Hx(r.value4);
  }
  return WithUnpaddedLength(s + "\r\n");
}

// The seed goes into the time, two codes, both texts, the data and its length, so samples of
// different seeds have lines that differ in content. Fields not set stay zero from make_unique.
std::unique_ptr<SystemRecord> SampleSystem(uint32_t seed) {
  auto r = std::make_unique<SystemRecord>();
  r->time = 0x01d9000000000000ull + seed;
  r->code1 = 0x10 + seed;
  // Has the top bit set, so a signed conversion on the way would show.
  r->code2 = 0xfffffffe;
  r->code3 = 0x30 + seed;
  SetText(r->source_name, "source " + std::to_string(seed));
  // The break inside the message is deliberate: the record must not end there.
  SetText(r->message, "message number " + std::to_string(seed) + " \r\n with line breaks");
  r->data_length = 40 + seed;
  FillRaw(r->data, r->data_length, seed);
  return r;
}

// Fields of like type get different values, so that two swapped in reading or writing show up in
// the comparison.
std::unique_ptr<SecurityRecord> SampleSecurity(uint32_t seed) {
  auto r = std::make_unique<SecurityRecord>();
  r->time = 0x01d9100000000000ull + seed;
  r->code1 = 1 + seed;
  r->code2 = 2;
  r->code3 = 3;
  r->code4 = 0xabcdef01;
  r->code5 = 5;
  r->code6 = 6;
  r->code7 = 7;
  r->first_time = 0x01d9000000000001ull;
  r->last_time = 0x01d9000000000002ull;
  r->repeat_count = 9;
  SetText(r->message, "security message " + std::to_string(seed));
  SetText(r->name, "name");
  SetText(r->path, "C:\\Program Files\\app.exe");
  r->data_length = 33;
  FillRaw(r->data, r->data_length, seed);
  // The seeds differ by one, which makes value1 and value2 start with different bytes.
  FillRaw(r->value1, 16, seed + 1);
  FillRaw(r->value2, 16, seed + 2);
  SetText(r->text1, "first text");
  SetText(r->text2, "second text");
  SetText(r->text3, "third text");
  r->flag = 1;
  // The two families differ here, and SampleTraffic has them the other way round.
  r->family1 = 23;
  r->family2 = 2;
  r->code8 = 8;
  r->code9 = 0x99;
  for (uint16_t i = 0; i < 8; ++i) {
    // address1 depends on the seed and address2 does not: for seed 5 the former runs 0005, 1005 up
    // to 7005.
    r->address1[i] = static_cast<uint16_t>(0x1000 * i + seed);
    r->address2[i] = static_cast<uint16_t>(0xfe80 + i);
  }
  r->code10 = 0x10;
  r->code11 = 0x11;
  SetText(r->text4, "fourth text");
  SetText(r->long_text1, "first long text");
  SetText(r->long_text2, "second long text");
  SetText(r->text5, "fifth text");
  SetText(r->product_version, "1.0.1001");
  SetText(r->serial_number, "SN-0042");
  return r;
}

// Only code1, the time, the value and the hardware addresses follow the seed; the texts are the
// same for each sample.
std::unique_ptr<TrafficRecord> SampleTraffic(uint32_t seed) {
  auto r = std::make_unique<TrafficRecord>();
  r->time = 0x01d9200000000000ull + seed;
  r->code1 = 1 + seed;
  r->code2 = 2;
  r->code3 = 3;
  SetText(r->name, "traffic name");
  r->code4 = 4;
  r->code5 = 5;
  r->code6 = 6;
  r->first_time = 0x01d9000000000011ull;
  r->last_time = 0x01d9000000000012ull;
  r->repeat_count = 3;
  SetText(r->path, "/usr/bin/tool");
  r->code7 = 7;
  r->code8 = 8;
  r->code9 = 9;
  SetText(r->text1, "first text");
  // Falls by 3 per byte. The cast keeps the low eight bits, so a large seed wraps round and does
  // no harm.
  for (int i = 0; i < 16; ++i) r->value[i] = static_cast<uint8_t>(0xf0 - 3 * i + seed);
  FillRaw(r->hw_address1, 16, seed);
  FillRaw(r->hw_address2, 16, seed + 3);
  SetText(r->text2, "second text");
  SetText(r->text3, "third text");
  SetText(r->text4, "fourth text");
  r->family1 = 2;
  r->family2 = 23;
  for (uint16_t i = 0; i < 8; ++i) {
    r->address1[i] = static_cast<uint16_t>(0xc0a8 + i);
    r->address2[i] = static_cast<uint16_t>(0xabcd - i);
  }
  return r;
}

std::unique_ptr<PacketRecord> SamplePacket(uint32_t seed) {
  auto r = std::make_unique<PacketRecord>();
  r->time = 0x01d9300000000000ull + seed;
  r->code1 = 1 + seed;
  r->code2 = 2;
  r->code3 = 3;
  SetText(r->name, "packet name");
  r->code4 = 4;
  r->code5 = 5;
  r->data_length = 60;
  FillRaw(r->data, r->data_length, seed);
  r->code7 = 7;
  r->code8 = 8;
  r->code6 = 6;
  SetText(r->path, "/opt/packet");
  SetText(r->text, "packet text");
  // Seed 1 gives 01, 12, 23 and so on, which makes a shifted or reversed value easy to see.
  for (int i = 0; i < 16; ++i) r->value[i] = static_cast<uint8_t>(i * 17 + seed);
  r->family1 = 2;
  r->family2 = 23;
  for (uint16_t i = 0; i < 8; ++i) {
    r->address1[i] = static_cast<uint16_t>(0x0a00 + i);
    r->address2[i] = static_cast<uint16_t>(0x2001 + i);
  }
  return r;
}

std::unique_ptr<AuditRecord> SampleAudit(uint32_t seed) {
  auto r = std::make_unique<AuditRecord>();
  r->time = 0x01d9400000000000ull + seed;
  r->code1 = 1 + seed;
  r->code2 = 0x22;
  // Zero and the largest 32-bit number give the shortest and longest unpadded codes, one digit and
  // eight.
  r->code3 = 0;
  r->code4 = 0xffffffff;
  SetText(r->message, "audit message " + std::to_string(seed));
  SetText(r->name1, "first name");
  r->value1 = 0x1111111111111111ull;
  r->value2 = 0;
  r->value3 = 0xfedcba9876543210ull;
  r->code5 = 0x55;
  SetText(r->name2, "second name");
  r->code6 = 6;
  SetText(r->path1, "C:\\first\\path");
  r->code7 = 7;
  SetText(r->path2, "C:\\second\\path");
  SetText(r->name4, "fourth name");
  SetText(r->name3, "third name");
  r->value4 = 0x4444;
  SetText(r->text, "audit text");
  SetText(r->name5, "fifth name");
  SetText(r->name6, "sixth name");
  r->code8 = 0x88;
  return r;
}

// These macros rely on parameters called want and got in the function that uses them. They do not
// stop at a mismatch, so one run shows each differing field by name.
#define EXPECT_FIELD(f) EXPECT_EQ(want.f, got.f) << #f
// Compares the texts as strings, so bytes behind the terminator do not count.
#define EXPECT_TEXT(f) EXPECT_EQ(Text(want.f), Text(got.f)) << #f
#define EXPECT_BYTES(f) EXPECT_EQ(Raw(want.f, sizeof want.f), Raw(got.f, sizeof got.f)) << #f
#define EXPECT_DATA(f, n) EXPECT_EQ(Raw(want.f, want.n), Raw(got.f, got.n)) << #f

// Reserved bytes are not compared here; the tests check them on their own.
void ExpectSameSystem(const SystemRecord& want, const SystemRecord& got) {
  EXPECT_FIELD(time);
  EXPECT_FIELD(code1);
  EXPECT_FIELD(code2);
  EXPECT_TEXT(source_name);
  EXPECT_FIELD(code3);
  EXPECT_TEXT(message);
  EXPECT_FIELD(data_length);
  // The data is compared only if the lengths agree and fit the array. Otherwise the length check
  // above has failed already or the comparison would read past the field.
  if (want.data_length == got.data_length && want.data_length <= sizeof want.data) {
    EXPECT_DATA(data, data_length);
  }
}

void ExpectSameSecurity(const SecurityRecord& want, const SecurityRecord& got) {
  EXPECT_FIELD(time);
  EXPECT_FIELD(code1);
  EXPECT_FIELD(code2);
  EXPECT_TEXT(message);
  EXPECT_FIELD(code3);
  EXPECT_FIELD(code4);
  EXPECT_TEXT(name);
  EXPECT_FIELD(code5);
  EXPECT_FIELD(code6);
  EXPECT_FIELD(code7);
  EXPECT_FIELD(first_time);
  EXPECT_FIELD(last_time);
  EXPECT_FIELD(repeat_count);
  EXPECT_TEXT(path);
  EXPECT_FIELD(data_length);
  if (want.data_length == got.data_length && want.data_length <= sizeof want.data) {
    EXPECT_DATA(data, data_length);
  }
  EXPECT_BYTES(value1);
  EXPECT_BYTES(value2);
  EXPECT_TEXT(text1);
  EXPECT_TEXT(text2);
  EXPECT_TEXT(text3);
  // Compared as set or not set, since the line keeps only 0 or 1.
  EXPECT_EQ(want.flag != 0, got.flag != 0) << "flag";
  EXPECT_FIELD(family1);
  EXPECT_FIELD(family2);
  EXPECT_FIELD(code8);
  EXPECT_FIELD(code9);
  EXPECT_BYTES(address1);
  EXPECT_BYTES(address2);
  EXPECT_FIELD(code10);
  EXPECT_FIELD(code11);
  EXPECT_TEXT(text4);
  EXPECT_TEXT(long_text1);
  EXPECT_TEXT(long_text2);
  EXPECT_TEXT(text5);
  EXPECT_TEXT(product_version);
  EXPECT_TEXT(serial_number);
}

void ExpectSameTraffic(const TrafficRecord& want, const TrafficRecord& got) {
  EXPECT_FIELD(time);
  EXPECT_FIELD(code1);
  EXPECT_FIELD(code2);
  EXPECT_FIELD(code3);
  EXPECT_TEXT(name);
  EXPECT_FIELD(code4);
  EXPECT_FIELD(code5);
  EXPECT_FIELD(code6);
  EXPECT_FIELD(first_time);
  EXPECT_FIELD(last_time);
  EXPECT_FIELD(repeat_count);
  EXPECT_TEXT(path);
  EXPECT_FIELD(code7);
  EXPECT_FIELD(code8);
  EXPECT_FIELD(code9);
  EXPECT_TEXT(text1);
  // Values and addresses are compared over their full size, because a zero byte is ordinary
  // content in them.
  EXPECT_BYTES(value);
  EXPECT_BYTES(hw_address1);
  EXPECT_BYTES(hw_address2);
  EXPECT_TEXT(text2);
  EXPECT_TEXT(text3);
  EXPECT_TEXT(text4);
  EXPECT_FIELD(family1);
  EXPECT_FIELD(family2);
  EXPECT_BYTES(address1);
  EXPECT_BYTES(address2);
}

void ExpectSamePacket(const PacketRecord& want, const PacketRecord& got) {
  EXPECT_FIELD(time);
  EXPECT_FIELD(code1);
  EXPECT_FIELD(code2);
  EXPECT_FIELD(code3);
  EXPECT_TEXT(name);
  EXPECT_FIELD(code4);
  EXPECT_FIELD(code5);
  EXPECT_FIELD(data_length);
  if (want.data_length == got.data_length && want.data_length <= sizeof want.data) {
    EXPECT_DATA(data, data_length);
  }
  EXPECT_FIELD(code7);
  EXPECT_FIELD(code8);
  EXPECT_FIELD(code6);
  EXPECT_TEXT(path);
  EXPECT_TEXT(text);
  EXPECT_BYTES(value);
  EXPECT_FIELD(family1);
  EXPECT_FIELD(family2);
  EXPECT_BYTES(address1);
  EXPECT_BYTES(address2);
}

void ExpectSameAudit(const AuditRecord& want, const AuditRecord& got) {
  EXPECT_FIELD(time);
  EXPECT_FIELD(code1);
  EXPECT_FIELD(code2);
  EXPECT_FIELD(code3);
  EXPECT_FIELD(code4);
  EXPECT_TEXT(message);
  EXPECT_TEXT(name1);
  EXPECT_FIELD(value1);
  EXPECT_FIELD(value2);
  EXPECT_FIELD(value3);
  // code5, name3 and value4 belong to the marker group, so a test of a shorter form has to put the
  // expected defaults into want first.
  EXPECT_FIELD(code5);
  EXPECT_TEXT(name2);
  EXPECT_FIELD(code6);
  EXPECT_TEXT(path1);
  EXPECT_FIELD(code7);
  EXPECT_TEXT(path2);
  EXPECT_TEXT(name4);
  EXPECT_TEXT(name3);
  EXPECT_FIELD(value4);
  EXPECT_TEXT(text);
  EXPECT_TEXT(name5);
  EXPECT_TEXT(name6);
  EXPECT_FIELD(code8);
}

// Gives 72 bytes as long as the 32-bit fields keep eight digits; the offsets in the tests build on
// that size. The last number is the only field with 16 digits.
std::string HeaderLine(uint32_t kind, uint32_t max_size, uint32_t slack, uint32_t count,
                       uint32_t wrap, uint64_t last_number, uint32_t max_age) {
  return H8(kind) + "\t" + H8(max_size) + "\t" + H8(slack) + "\t" + H8(count) + "\t" + H8(wrap) +
         "\t" + H16(last_number) + "\t" + H8(max_age) + "\r\n";
}

// The lines stand oldest first with no slack and no wrap, and the last one has last_number. Zero
// means the line count, so three lines are numbered 1 to 3, while two lines with last number 6 are
// 5 and 6.
std::string UnwrappedLog(uint32_t kind, const std::vector<std::string>& lines,
                         uint64_t last_number) {
  const uint32_t count = static_cast<uint32_t>(lines.size());
  std::string out = HeaderLine(kind, kind == kLvPacket ? 1048576 : 524288, 0, count, 0,
                               last_number != 0 ? last_number : count);
  for (const auto& line : lines) out += line;
  return out;
}

LogDir::LogDir() = default;
// The body runs before the members are destroyed, so the service is gone before dir_ is.
LogDir::~LogDir() { Close(); }

std::string LogDir::Path(uint32_t kind) const { return dir_.path(kNames[kind]); }

// Replaces the bytes without telling an open service; a test opens the service afterwards to have
// them read.
void LogDir::Write(uint32_t kind, const std::string& bytes) const { WriteBytes(Path(kind), bytes); }

std::string LogDir::Read(uint32_t kind) const { return ReadBytes(Path(kind)); }

// Deletes the service of an earlier call first, so pointers from that call become invalid. The
// caller gets a pointer it must not delete, and has to check it for null.
ILorvan* LogDir::Open(std::vector<uint32_t> missing) {
  Close();
  // c points into these strings, so they must live and stay unchanged until the service has been
  // created.
  std::string p[kLvKindCount];
  const char* c[kLvKindCount];
  for (uint32_t k = 0; k < kLvKindCount; ++k) {
    p[k] = Path(k);
    c[k] = p[k].c_str();
    for (uint32_t m : missing) {
      // A null path stands for a kind without a file.
      if (m == k) c[k] = nullptr;
    }
  }
  service_ = LvCreateLorvan(nullptr, c[0], c[1], c[2], c[3], c[4], 0);
  return service_;
}

void LogDir::Close() {
  // Clearing the pointer makes a second Close harmless, for instance when a test closes the log
  // and the destructor does so again.
  if (service_ != nullptr) LvDeleteLorvan(service_);
  service_ = nullptr;
}

}  // namespace lorvan::test
