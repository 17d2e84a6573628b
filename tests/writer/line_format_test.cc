// The text form of each kind's record line.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "logfile/hex_digits.h"

#include "writer/writer_fixture.h"

namespace lorvan::test {
namespace {

using logfile::AppendRecordLine;
using logfile::RecordLength;
using logfile::StripTabs;

// The same time as a number and as the sixteen lowercase digits a line shows; change both
// together.
constexpr uint64_t kTime = 0x01da72c3abcdef12ull;
constexpr char kTimeText[] = "01da72c3abcdef12";

// What the writer does with a record: length first, then tabs out, then
// the line.
std::string LineOf(uint32_t kind, void* record, uint32_t* length = nullptr) {
  // The length has to be taken before StripTabs, because it counts the tabs and the line's first
  // field prints it. StripTabs edits the caller's record, so a test can look at the stripped texts
  // afterwards.
  uint32_t l = RecordLength(kind, record);
  if (length != nullptr) *length = l;
  StripTabs(kind, record);
  std::string out;
  AppendRecordLine(&out, kind, record, l, kTime);
  return out;
}

// Counts separators and any tabs inside raw data alike.
size_t CountTabs(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\t')); }

// The fixed-width numbers of lines and headers against printf: every
// digit value at every place, the edges, and random values.
TEST(LineFormat, FixedWidthHexDigitsMatchPrintf) {
  std::vector<uint64_t> values = {0, 1, 9, 10, 15, 16, 0x7fffffff, 0x80000000, 0xffffffff,
                                  0x0123456789abcdefull, 0xfedcba9876543210ull, ~0ull};
  // Puts each of the sixteen digits at each of the sixteen places, with zeros elsewhere.
  for (int place = 0; place < 16; ++place) {
    for (uint64_t digit = 0; digit < 16; ++digit) values.push_back(digit << (4 * place));
  }
  std::mt19937_64 random(13);
  for (int i = 0; i < 2000; ++i) values.push_back(random());
  for (const uint64_t v : values) {
    // The zero fill ends the string after the digits, whether or not Put writes a terminator.
    char got[17] = {};
    char want[17];
    logfile::hex::Put<16>(got, v);
    std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(v));
    ASSERT_STREQ(got, want);
    // Clears the sixteen digits of the previous round; otherwise their tail would follow the eight
    // new ones and the comparison would fail.
    std::memset(got, 0, sizeof got);
    logfile::hex::Put<8>(got, static_cast<uint32_t>(v));
    std::snprintf(want, sizeof want, "%08x", static_cast<unsigned>(static_cast<uint32_t>(v)));
    ASSERT_STREQ(got, want);
    std::memset(got, 0, sizeof got);
    logfile::hex::Put<4>(got, static_cast<uint16_t>(v));
    std::snprintf(want, sizeof want, "%04x", static_cast<unsigned>(static_cast<uint16_t>(v)));
    ASSERT_STREQ(got, want);
    // Sixteen bytes (the value, then its complement) two digits a byte,
    // and as eight 16-bit numbers of four digits ("%04hx" each).
    const uint64_t halves[2] = {v, ~v};
    // Both the functions and printf read this one array, so the machine's byte order affects the
    // two sides equally.
    unsigned char bytes[16];
    std::memcpy(bytes, halves, sizeof bytes);
    char got32[33] = {};
    char want32[33] = {};
    logfile::hex::PutBytes16(got32, bytes);
    for (int i = 0; i < 16; ++i) std::snprintf(want32 + 2 * i, 3, "%02x", bytes[i]);
    ASSERT_STREQ(got32, want32);
    uint16_t numbers[8];
    std::memcpy(numbers, bytes, sizeof numbers);
    // Overwrites the same 32 characters, so got32 needs no clearing and its last byte is still
    // zero.
    logfile::hex::PutEight16(got32, numbers);
    // Size 5 is four digits and a terminator, which the next number overwrites.
    for (int i = 0; i < 8; ++i) std::snprintf(want32 + 4 * i, 5, "%04hx", numbers[i]);
    ASSERT_STREQ(got32, want32);
  }
}

// Texts lose their tabs but raw data keeps every byte, even NUL, tab and line end. The length is
// 66 + 6 + 3 + 4 = 79, printed as 4f, while the line has 78 bytes because the message's tab is
// gone.
TEST(LineFormat, SystemLineIsByteExactWithRawDataUnchanged) {
  auto r = NewRecord<SystemRecord>();
  r->code1 = 1;
  r->code2 = 0x22;
  r->code3 = 0x333;
  LV_SET_TEXT(*r, message, "hel\tlo");
  LV_SET_TEXT(*r, source_name, "src");
  // Starts with a NUL, so the expected line has to take these bytes by count and not as a C
  // string.
  const char data[] = {'\0', '\t', '\r', '\n'};
  std::memcpy(r->data, data, sizeof data);
  r->data_length = sizeof data;
  uint32_t length = 0;
  std::string line = LineOf(kLvSystem, r.get(), &length);
  EXPECT_EQ(length, 66u + 6 + 3 + 4) << "length counts the tab that is removed";
  EXPECT_EQ(line, std::string("0000004f\t") + kTimeText +
                      "\t00000001\t00000022\t00000333\t00000004\thello\tsrc\t" +
                      std::string(data, sizeof data) + "\r\n");
  EXPECT_STREQ(r->message, "hello") << "StripTabs removes them in place";
  EXPECT_EQ(line.size(), length - 1);
}

// The 66 bytes are the fixed part of every System line: 8 digits of length, 16 of time, four
// numbers of 8, eight tabs and the two bytes of the line end.
TEST(LineFormat, EmptySystemRecordIsA66ByteLine) {
  auto r = NewRecord<SystemRecord>();
  uint32_t length = 0;
  EXPECT_EQ(LineOf(kLvSystem, r.get(), &length).size(), 66u);
  EXPECT_EQ(length, 66u);
}

// Here the length is an upper bound and not the line's size: it counts numbers at full width,
// though most are written without leading zeros. It comes to 186 + 10 = 196, written as c4. An
// unset number appears as 0, an unset text as nothing between two tabs.
TEST(LineFormat, AuditLineHasUnpaddedNumbersAndTheMarker) {
  auto r = NewRecord<AuditRecord>();
  r->code1 = 0xa;
  r->code3 = 0x10;
  r->code4 = 0xffffffff;
  LV_SET_TEXT(*r, message, "m\tx");
  LV_SET_TEXT(*r, name1, "n1");
  r->value1 = 1;
  r->value2 = 2;
  r->value3 = 3;
  r->code6 = 5;
  LV_SET_TEXT(*r, path1, "p1");
  LV_SET_TEXT(*r, text, "t");
  r->code8 = 7;
  // Written after code8 and the marker, so the line's order is not that of the numbers in the
  // member names.
  r->code5 = 0x55;
  LV_SET_TEXT(*r, name3, "n3");
  r->value4 = 0x1234;
  uint32_t length = 0;
  std::string line = LineOf(kLvAudit, r.get(), &length);
  EXPECT_EQ(length, 186u + 3 + 2 + 2 + 1 + 2);
  EXPECT_EQ(line, std::string("c4\t") + kTimeText +
                      "\ta\t0\t10\tffffffff\tmx\tn1\t0000000000000001\t0000000000000002"
                      "\t0000000000000003\t\t5\tp1\t0\t\t\tt\t\t\t7\t1\t55\tn3\t1234\r\n");
  EXPECT_LE(line.size() + 7, length) << "the marker alone saves 7 digits";
}

// Every number here has its full width and no text has a tab, so length and line size agree: 229 +
// 3 + 2 = 234, or ea. The distinct values expose the order: code6 follows code8, the data stands
// between path and text, and the second family and address come before the first.
TEST(LineFormat, PacketLineHasHexValueAndAddressForms) {
  auto r = NewRecord<PacketRecord>();
  r->code1 = 1, r->code2 = 2, r->code3 = 3, r->code4 = 4, r->code5 = 5, r->code6 = 6;
  r->code7 = 7, r->code8 = 8;
  LV_SET_TEXT(*r, name, "N");
  LV_SET_TEXT(*r, path, "P");
  LV_SET_TEXT(*r, text, "T");
  r->data_length = 2;
  r->data[0] = 'a', r->data[1] = 'b';
  r->family1 = 0xa, r->family2 = 0xb;
  // Multiples of 17 give the bytes 00, 11, 22 up to ff, so a swapped byte shows at once.
  for (int i = 0; i < 16; ++i) r->value[i] = static_cast<uint8_t>(i * 17);
  for (int i = 0; i < 8; ++i) {
    r->address1[i] = static_cast<uint16_t>(i);
    r->address2[i] = static_cast<uint16_t>(0xabc0 + i);
  }
  uint32_t length = 0;
  std::string line = LineOf(kLvPacket, r.get(), &length);
  EXPECT_EQ(length, 229u + 3 + 2);
  EXPECT_EQ(line, std::string("000000ea\t") + kTimeText +
                      "\t00000001\t00000002\t00000003\t00000004\t00000005\t00000002\t00000007"
                      "\t00000008\t00000006\tN\tP\tab\tT\t0000000b\t0000000a\t"
                      "abc0abc1abc2abc3abc4abc5abc6abc7\t00000001000200030004000500060007\t"
                      "00112233445566778899aabbccddeeff\r\n");
  EXPECT_EQ(line.size(), length);
}

// The length is 308 + 15 = 323, or 143 in hexadecimal, and still counts the tab taken out of name.
// The second family is written before the first, so 23 appears as 00000017 ahead of 00000002.
TEST(LineFormat, TrafficLineOrder) {
  auto r = NewRecord<TrafficRecord>();
  r->code1 = 1, r->code2 = 2, r->code3 = 3, r->code4 = 4, r->code5 = 5, r->code6 = 6;
  r->code7 = 7, r->code8 = 8, r->code9 = 9;
  r->first_time = 0x10, r->last_time = 0x20, r->repeat_count = 3;
  LV_SET_TEXT(*r, name, "na\tme");
  LV_SET_TEXT(*r, text1, "t1");
  LV_SET_TEXT(*r, path, "pa");
  // These sixteen bytes go into the line raw, and StripTabs must leave them alone. A reader
  // therefore has to step over them by width and cannot split the line at tabs.
  std::memset(r->hw_address1, '\t', 16);
  LV_SET_TEXT(*r, text2, "t2");
  LV_SET_TEXT(*r, text3, "t3");
  LV_SET_TEXT(*r, text4, "t4");
  r->family1 = 2, r->family2 = 23;
  uint32_t length = 0;
  std::string line = LineOf(kLvTraffic, r.get(), &length);
  EXPECT_EQ(length, 308u + 5 + 2 + 2 + 2 + 2 + 2);
  // The neighbouring field was left at zero and is also written raw, as sixteen NUL bytes.
  std::string zeros16(16, '\0');
  EXPECT_EQ(line, std::string("00000143\t") + kTimeText +
                      "\t00000001\t00000002\t00000003\t00000004\t00000005\t00000006"
                      "\t0000000000000010\t0000000000000020\t00000003\t00000007\t00000008\t00000009"
                      "\t00000000000000000000000000000000\tname\tt1\tpa\t" +
                      std::string(16, '\t') + "\t" + zeros16 + "\tt2\tt3\tt4\t00000017\t00000002\t" +
                      std::string(32, '0') + "\t" + std::string(32, '0') + "\r\n");
}

// Every Security text loses its tabs, the third and fifth texts, product
// version and serial number included; the length still counts them.
TEST(LineFormat, SecurityLineRemovesTabsFromAllTwelveTexts) {
  // Each text gets exactly one tab, so one left in place changes both the size and the tab count
  // below.
  auto r = NewRecord<SecurityRecord>();
  r->code1 = 1;
  r->flag = 5;
  LV_SET_TEXT(*r, message, "me\tssage");
  LV_SET_TEXT(*r, name, "na\tme");
  LV_SET_TEXT(*r, path, "pa\tth");
  LV_SET_TEXT(*r, text1, "t\t1");
  LV_SET_TEXT(*r, text2, "t\t2");
  LV_SET_TEXT(*r, text3, "t\t3");
  LV_SET_TEXT(*r, text4, "t\t4");
  LV_SET_TEXT(*r, long_text1, "l\t1");
  LV_SET_TEXT(*r, long_text2, "l\t2");
  LV_SET_TEXT(*r, text5, "t\t5");
  LV_SET_TEXT(*r, product_version, "v\t1.0");
  LV_SET_TEXT(*r, serial_number, "s\tn");
  r->data_length = 3;
  // Raw data keeps its tab, which accounts for the extra one in the count.
  std::memcpy(r->data, "x\ty", 3);
  uint32_t length = 0;
  std::string line = LineOf(kLvSecurity, r.get(), &length);
  // Text lengths with their tabs, 47 in all. With the 3 data bytes the length is 318 + 47 + 3 =
  // 368, the 00000170 at the start of the line, and the line itself has 356 bytes.
  const size_t texts = 8 + 5 + 5 + 3 + 3 + 3 + 3 + 3 + 3 + 3 + 5 + 3;
  EXPECT_EQ(length, 318u + texts + 3);
  EXPECT_EQ(line.size(), length - 12) << "one tab out of each of the twelve texts";
  EXPECT_EQ(CountTabs(line), 36u + 1) << "36 separators and the tab inside the raw data";
  const std::string tail = "\tt3\t00000000\t00000000\t00000000\t00000000\t00000000\t00000000\t" +
                           std::string(32, '0') + "\t" + std::string(32, '0') +
                           "\tt4\tl1\tl2\tt5\tv1.0\tsn\t00000001\r\n";
  // A shorter line would make the subtraction below wrap around, and substr would throw instead of
  // reporting a plain failure.
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_EQ(line.substr(0, 9), "00000170\t");
  EXPECT_NE(line.find("\t00000003\tmessage\tname\tpath\tx\ty\t"), std::string::npos);
}

// A System line built from a host's arguments has the length and the bytes
// of the line of the record those arguments fill; a record's line leaves
// its texts' tabs out without changing the record.
TEST(LineFormat, SystemLineFromArgumentsIsTheRecordsLine) {
  // The arguments of one System record; data is how many bytes to take from the front of the
  // shared buffer.
  struct Case {
    std::string message;
    std::string source;
    uint32_t data;
  };
  const std::string full(1024, 'm');
  const Case cases[] = {
      {"", "", 0},
      {"plain", "src", 4},
      {"\tlead\tand trail\t", "s\tr\tc", 0},
      {std::string(7, '\t'), std::string(32, '\t'), 1},
      {full, std::string(32, 's'), 65536},
      {full.substr(0, 1000) + std::string(24, '\t'), "x", 3},
  };
  std::vector<uint8_t> data(65536);
  // Seven is odd, so every 256 bytes hold each byte value once. The first tab is at index 111: the
  // short cases have none in their data, and the 65536-byte case has 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 16) + "|" + c.source);
    auto r = NewRecord<SystemRecord>();
    r->code1 = 0x11;
    r->code2 = 0x2222;
    r->code3 = 0xfedcba98;
    // No terminator is copied; the texts end at the zeros the new record starts with.
    std::memcpy(r->message, c.message.data(), c.message.size());
    std::memcpy(r->source_name, c.source.data(), c.source.size());
    std::memcpy(r->data, data.data(), c.data);
    r->data_length = c.data;
    // Kept to show that neither RecordLength nor AppendRecordLine writes to the record.
    const auto before = std::make_unique<SystemRecord>(*r);
    const uint32_t length = RecordLength(kLvSystem, r.get());
    std::string from_record;
    // StripTabs is not called here, unlike in LineOf, so AppendRecordLine itself has to leave the
    // texts' tabs out.
    AppendRecordLine(&from_record, kLvSystem, r.get(), length, kTime);
    EXPECT_EQ(std::memcmp(before.get(), r.get(), sizeof(SystemRecord)), 0)
        << "the record keeps its tabs";

    // Filled by position, each pointer followed by its length. The texts still have their tabs.
    const logfile::SystemLine line{0x11,
                                   0x2222,
                                   0xfedcba98,
                                   c.message.data(),
                                   static_cast<uint32_t>(c.message.size()),
                                   c.source.data(),
                                   static_cast<uint32_t>(c.source.size()),
                                   data.data(),
                                   c.data};
    // Tabs count here too: seven in the message, 32 in the source and one data byte give 66 + 40 =
    // 106, though the line written has only 67 bytes.
    EXPECT_EQ(logfile::SystemLineLength(line), length);
    // Text already in the string must survive, since the line is appended.
    std::string from_arguments = "kept";
    logfile::AppendSystemLine(&from_arguments, line, length, kTime);
    EXPECT_EQ(from_arguments, "kept" + from_record);
    // Eight separators and the tabs of the raw data; one more would mean that a text kept a tab.
    EXPECT_EQ(CountTabs(from_record), 8u + static_cast<size_t>(std::count(
                                               data.begin(), data.begin() + c.data, '\t')));
  }
}

TEST(LineFormat, DataLengthAboveCapacityIsTakenAsTheCapacity) {
  auto r = NewRecord<PacketRecord>();
  r->data_length = 5000;
  // Clamping changes the record itself, so the length taken afterwards is 229 + 1520 = 1749 and
  // not based on 5000.
  logfile::ClampDataLength(kLvPacket, r.get());
  EXPECT_EQ(r->data_length, 1520u);
  EXPECT_EQ(RecordLength(kLvPacket, r.get()), 229u + 1520);
}

TEST(LineFormat, TextsWithoutTerminatorStayInsideTheirField) {
  auto r = NewRecord<SystemRecord>();
  // With all 33 bytes set, only the field's size can stop the scan; a search for NUL alone would
  // run into whatever follows and give more than 66 + 33 = 99.
  std::memset(r->source_name, 's', sizeof r->source_name);  // no NUL
  EXPECT_EQ(RecordLength(kLvSystem, r.get()), 66u + 33);
  EXPECT_EQ(LineOf(kLvSystem, r.get()).size(), 66u + 33);
}

}  // namespace
}  // namespace lorvan::test
