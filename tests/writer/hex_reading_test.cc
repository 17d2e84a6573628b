// The hexadecimal reading forms the log files are read with, over a table
// of the inputs earlier builds and hand edits can leave: white space,
// signs, 0x prefixes with and without digits after them, widths, overflow.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "logfile/hex_digits.h"
#include "logfile/log_header.h"

namespace lorvan::test {
namespace {

namespace hex = logfile::hex;

// One row of a table: a text to scan and the outcome expected of it. Where converts is false,
// value is not compared and the position must stay at 0.
struct Case {
  const char* text;
  // Caps the characters of the number itself, sign and prefix included but leading white space
  // not: " 12345678ab" with width 8 takes the space and eight digits, so used is 9.
  size_t width;
  bool converts;
  uint64_t value;
  size_t used;  // characters consumed, white space included
};

// "%x" as the main logs read it: "0x" always a prefix, values wrapping.
constexpr Case kMainLogCases[] = {
    {"1f", SIZE_MAX, true, 0x1f, 2},
    {"  \t\r\n1F\t", SIZE_MAX, true, 0x1f, 7},
    {"0x1f", SIZE_MAX, true, 0x1f, 4},
    {"0X1f", SIZE_MAX, true, 0x1f, 4},
    {"0x", SIZE_MAX, true, 0, 2},
    {"0xg", SIZE_MAX, true, 0, 2},
    {"0x\t5", SIZE_MAX, true, 0, 2},
    {"-1", SIZE_MAX, true, UINT64_MAX, 2},
    {"-0x5", SIZE_MAX, true, 0 - uint64_t{5}, 4},
    {"+f", SIZE_MAX, true, 0xf, 2},
    {"+", SIZE_MAX, false, 0, 0},
    {"-", SIZE_MAX, false, 0, 0},
    {"x1", SIZE_MAX, false, 0, 0},
    {"", SIZE_MAX, false, 0, 0},
    {"   ", SIZE_MAX, false, 0, 0},
    {"1x", SIZE_MAX, true, 1, 1},
    {"00000050\t", SIZE_MAX, true, 0x50, 8},
    {"123456789abcdef01", SIZE_MAX, true, 0x23456789abcdef01ull, 17},
    {"ffff", 4, true, 0xffff, 4},
    {"fffff", 4, true, 0xffff, 4},
    {"0x12", 2, true, 0, 2},
    {"-12", 2, true, 0 - uint64_t{1}, 2},
    {" 12345678ab", 8, true, 0x12345678, 9},
};

// The extension header's "%8x": "0x" a prefix only before a digit inside
// the width.
constexpr Case kExtensionCases[] = {
    {"00000037\t", 8, true, 0x37, 8},
    {"\r\n  ffffffff", 8, true, 0xffffffff, 12},
    {"123456789", 8, true, 0x12345678, 8},
    {"0x1f", 8, true, 0x1f, 4},
    {"0x", 8, true, 0, 1},
    {"0xg", 8, true, 0, 1},
    {"0x\t5", 8, true, 0, 1},
    {"-1", 8, true, UINT64_MAX, 2},
    {"-0x5", 8, true, 0 - uint64_t{5}, 4},
    {"+", 8, false, 0, 0},
    {"g", 8, false, 0, 0},
    {"00000000x1", 8, true, 0, 8},
    {"000000x1", 8, true, 0, 6},
};

// Runs one table through ScanField with the prefix and overflow rules fixed at compile time. With
// the default kWrap, a number too long for 64 bits keeps its low bits: "123456789abcdef01" gives
// 0x23456789abcdef01.
template <hex::Prefix kPrefix, hex::Overflow kOverflow = hex::Overflow::kWrap>
void ExpectCases(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    const std::string text = c.text;
    size_t at = 0;
    // A value no row expects, so a scan that reports success without storing a result is caught.
    uint64_t value = 0xdead;
    const bool converts = hex::ScanField<kPrefix, kOverflow>(text.data(), text.size(), &at,
                                                              c.width, &value);
    EXPECT_EQ(converts, c.converts) << '"' << c.text << '"';
    // A failed scan must give back the white space or sign it passed over: "   " and "+" both
    // leave the position at 0.
    if (!c.converts) {
      EXPECT_EQ(at, 0u) << '"' << c.text << '"';
      continue;
    }
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(at, c.used) << '"' << c.text << '"';
  }
}

// Under kAlways the "0x" is consumed even when no digit follows, so "0xg" reads as 0 with two
// characters used.
TEST(HexReading, MainLogFormOverTheTable) {
  ExpectCases<hex::Prefix::kAlways>(kMainLogCases, std::size(kMainLogCases));
}

// Under kBeforeDigit the same "0xg" uses one character: the zero is the number and the x stays
// unread.
TEST(HexReading, ExtensionHeaderFormOverTheTable) {
  ExpectCases<hex::Prefix::kBeforeDigit>(kExtensionCases, std::size(kExtensionCases));
}

// Convert over a byte source that ends: the reader stops at the end
// exactly as at any other byte that is not part of the number.
TEST(HexReading, ConvertStopsAtTheEndOfItsSource) {
  const std::string text = "-0x";
  size_t k = 0;
  uint64_t value = 0;
  // The first callback looks at the current byte without moving, or gives -1 at the end; the
  // second moves on by one.
  EXPECT_TRUE(hex::Convert([&]() -> int { return k < text.size() ? text[k] : -1; },
                           [&] { ++k; }, SIZE_MAX, &value));
  EXPECT_EQ(value, 0u);
  // Sign, zero and x are consumed although no digit follows them, and negating 0 leaves 0.
  EXPECT_EQ(k, 3u);
}

// The saturating form is the C library's "%llx" (and, truncated to 32
// bits, its "%x"), which the main log header was once read with.
TEST(HexReading, SaturatingFormMatchesTheCLibrary) {
  // Several inputs lie around the 64-bit limit: sixteen f digits still fit, and with a minus sign
  // they wrap to 1, while a one followed by sixteen zeros overflows to the largest value with
  // either sign.
  const char* inputs[] = {"0", "1f", " \t\n0x7fffffff", "-1", "-0x5", "+f", "0x", "0xg",
                          "ffffffffffffffff", "10000000000000000", "-10000000000000000",
                          "-ffffffffffffffff", "123456789abcdef012", "fffffffff", "+", "x", ""};
  for (const char* text : inputs) {
    const std::string s = text;
    size_t at = 0;
    uint64_t value = 0;
    [[maybe_unused]] const bool converts =
        hex::ScanField<hex::Prefix::kAlways, hex::Overflow::kSaturate>(s.data(), s.size(), &at,
                                                                       SIZE_MAX, &value);
#if defined(__GLIBC__)
    unsigned long long expected = 0;
    int used = 0;
    // %n stores the characters consumed but does not count in the return value, so success is 1.
    // After a failed conversion used is not set, which is why value and position are compared only
    // on success.
    const bool c_converts = std::sscanf(text, "%llx%n", &expected, &used) == 1;
    EXPECT_EQ(converts, c_converts) << '"' << text << '"';
    if (c_converts) {
      EXPECT_EQ(value, expected) << '"' << text << '"';
      EXPECT_EQ(at, static_cast<size_t>(used)) << '"' << text << '"';
    }
#endif
  }
  // This check needs no sscanf and runs on every platform: 2 to the 64th saturates, where the
  // wrapping form would give 0.
  const std::string over = "10000000000000000";
  size_t at = 0;
  uint64_t value = 0;
  ASSERT_TRUE((hex::ScanField<hex::Prefix::kAlways, hex::Overflow::kSaturate>(
      over.data(), over.size(), &at, SIZE_MAX, &value)));
  EXPECT_EQ(value, UINT64_MAX);
}

// The main log header as the C library's sscanf read it before: the same
// lines convert, to the same fields.
TEST(HexReading, MainLogHeaderReadsAsTheCLibraryDid) {
  // The order matters, since lines[2] and lines[4] are used by index below. The entry with an
  // explicit length keeps the bytes after its NUL, where sscanf stops with six fields.
  const std::string lines[] = {
      "00000000\t00080000\t00000000\t00000000\t00000000\t0000000000000000\t0000001e\r\n",
      "1 80000 0 3 0 3 1e",
      "0x1\t0X80000\t+0\t-1\t0\t10000000000000000\t1e",
      "0x\t100000000\t0\t0\t0\t0\t1",
      "1\t2\t3\t4\t5\t6",
      "1\t2\t3\t4\t5\t6\t",
      "1\t2\t3\t4\tg\t6\t7",
      std::string("1\t2\t3\t4\t5\t6\0\t7", 15),
      std::string(140, ' ') + "1 2 3 4 5 6 7",
      std::string(130, ' ') + "1 2 3 4 5 6 7",
      "",
  };
  for (const std::string& line : lines) {
    logfile::LogHeader h{};
    [[maybe_unused]] const bool parsed = logfile::ParseHeader(line.data(), line.size(), &h);
#if defined(__GLIBC__)
    // The zeroed buffer ends the copy for sscanf, while ParseHeader gets the whole line. They
    // agree only if ParseHeader reads no further than 144 bytes: after 140 spaces just "1 2 " fits
    // and both must fail, while 130 spaces and 13 characters make 143 and parse.
    char copy[145] = {};
    line.copy(copy, 144);
    // The sixth field is the 64-bit one and goes into last, so f[5] receives the seventh.
    unsigned int f[6] = {};
    unsigned long long last = 0;
    const bool c_parsed = std::sscanf(copy, "%x\t%x\t%x\t%x\t%x\t%llx\t%x", &f[0], &f[1], &f[2],
                                      &f[3], &f[4], &last, &f[5]) == 7;
    EXPECT_EQ(parsed, c_parsed) << '"' << line << '"';
    if (parsed && c_parsed) {
      EXPECT_EQ(h.kind, f[0]);
      EXPECT_EQ(h.max_size, f[1]);
      EXPECT_EQ(h.slack, f[2]);
      EXPECT_EQ(h.record_count, f[3]);
      EXPECT_EQ(h.wrap_index, f[4]);
      EXPECT_EQ(h.last_record_number, last);
      EXPECT_EQ(h.max_age, f[5]);
    }
#endif
  }
  // Checked without sscanf: "-1" wraps to 32 one bits in the count, the seventeen-digit record
  // number saturates, and a line of six fields is refused.
  logfile::LogHeader h{};
  ASSERT_TRUE(logfile::ParseHeader(lines[2].data(), lines[2].size(), &h));
  EXPECT_EQ(h.record_count, 0xffffffffu);
  EXPECT_EQ(h.last_record_number, UINT64_MAX);
  EXPECT_FALSE(logfile::ParseHeader(lines[4].data(), lines[4].size(), &h));
}

// Unlike ScanField, Fixed wants a digit of either case at every place, so a space or sign fails
// it. EightHexValue is asked only after EightHex has accepted the text.
TEST(HexReading, FixedWidthDigitsOnly) {
  uint64_t value = 0;
  EXPECT_TRUE(hex::Fixed("01dA72c3abcdef12", 16, &value));
  EXPECT_EQ(value, 0x01da72c3abcdef12ull);
  EXPECT_FALSE(hex::Fixed("0000 001", 8, &value));
  EXPECT_FALSE(hex::Fixed("+0000001", 8, &value));
  for (const char* eight : {"00000050", "ABCDEF09", "abcdef09", "7fffffff"}) {
    ASSERT_TRUE(hex::EightHex(eight)) << eight;
    ASSERT_TRUE(hex::Fixed(eight, 8, &value));
    EXPECT_EQ(hex::EightHexValue(eight), value) << eight;
  }
  // The wrong characters are mostly neighbours of the digit ranges: slash and colon around 0 to 9,
  // backquote before a, G after F, g after f. The byte 0xb0 is '0' with its high bit set.
  for (const char* not_eight : {"0000005g", " 0000050", "0000:050", "0000/050", "0000`050",
                                "0000G050", "\xb0\x30\x30\x30\x30\x30\x30\x30"}) {
    EXPECT_FALSE(hex::EightHex(not_eight)) << not_eight;
  }
}

TEST(HexReading, DigitValueAndSpace) {
  // Starts at -1, the value a byte source gives at its end, which must be neither digit nor space.
  for (int c = -1; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(hex::DigitValue(c) >= 0, digit) << c;
    EXPECT_EQ(hex::IsSpace(c), c == ' ' || (c >= '\t' && c <= '\r')) << c;
  }
}

TEST(HexWriting, BytesTwoDigitsEachFirstByteFirst) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  // Exactly eight characters with no room for a terminator, so the string below is built with its
  // length.
  char out[8];
  hex::PutBytes(out, bytes, sizeof bytes);
  EXPECT_EQ(std::string(out, 8), "000fa5ff");
}

}  // namespace
}  // namespace lorvan::test
