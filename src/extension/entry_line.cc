/*
 * Writes header lines and entry prefixes as fixed-width hexadecimal text and reads headers back.
 * ParseHeader first tries the 55-byte layout that FormatHeader writes, with GetHex at fixed
 * positions; if a byte is off, it starts again with ScanHex, which takes looser spacing, signs and
 * shorter numbers. The first way puts the data area at 55, the second after the trailing white
 * space. FormatPrefix writes the length that AnnouncedLineLength reads back, so the two must
 * change together.
 */
#include "extension/entry_line.h"

#include <array>

namespace lorvan::extension {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of each hexadecimal digit; kNotHex for every other byte.
constexpr uint8_t kNotHex = 0x80;
// Digits give 0 to 15, so kNotHex cannot be mistaken for one.
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> table{};
  for (auto& value : table) value = kNotHex;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  return table;
}();

int HexValue(char c) {
  // Where char is signed, a byte above 0x7f would index before the table without the cast.
  const uint8_t value = kHexValues[static_cast<unsigned char>(c)];
  return value == kNotHex ? -1 : value;
}

// `width` lower-case hexadecimal digits of `value`, zero-padded.
void PutHex(uint64_t value, int width, char* out) {
  // Fills from the last place back: 0x4b at width 8 puts 'b', then '4', then six zeros. Higher
  // digits that do not fit the width are dropped.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = kDigits[value & 0xf];
    value >>= 4;
  }
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `width` hexadecimal digits at `bytes`, nothing else.
bool GetHex(const char* bytes, int width, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const int digit = HexValue(bytes[i]);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// One "%8x" conversion: white space, an optional sign, an optional 0x, then
// hexadecimal digits, at most eight characters after the white space.
bool ScanHex(const char* bytes, size_t size, size_t* at, uint32_t* value) {
  size_t i = *at;
  while (i < size && IsSpace(bytes[i])) ++i;
  // Sign and 0x count towards the eight characters: of "0x1234567" the 7 is left for the next
  // conversion.
  const size_t end = i + 8 < size ? i + 8 : size;
  bool negative = false;
  if (i < end && (bytes[i] == '+' || bytes[i] == '-')) {
    negative = bytes[i] == '-';
    ++i;
  }
  // Without a digit after it inside the limit, the x is not part of the number: the 0 is read
  // alone and the x stays unread.
  if (i + 2 < end && bytes[i] == '0' && (bytes[i + 1] == 'x' || bytes[i + 1] == 'X') &&
      HexValue(bytes[i + 2]) >= 0) {
    i += 2;
  }
  // Eight digits fill 32 bits exactly, so v cannot overflow. A minus sign wraps: "-1" gives
  // 0xffffffff, which ParseHeader stores as -1.
  uint32_t v = 0;
  size_t digits = 0;
  while (i < end && HexValue(bytes[i]) >= 0) {
    v = (v << 4) | static_cast<uint32_t>(HexValue(bytes[i]));
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  *value = negative ? 0u - v : v;
  *at = i;
  return true;
}

}  // namespace

void FormatHeader(const HeaderFields& fields, char* out) {
  const int32_t values[6] = {fields.size_limit, fields.free_bytes,   fields.slot_count,
                             fields.last_read,  fields.last_written, fields.age_days};
  for (int i = 0; i < 6; ++i) {
    PutHex(static_cast<uint32_t>(values[i]), 8, out + 9 * i);
    out[9 * i + 8] = '\t';
  }
  // Replaces the tab the loop put after the sixth field.
  out[53] = '\r';
  out[54] = '\n';
}

bool ParseHeader(const char* bytes, size_t size, HeaderFields* fields, uint32_t* data_start) {
  uint32_t values[6];
  bool exact = size >= kHeaderLength && bytes[53] == '\r' && bytes[54] == '\n';
  for (int i = 0; exact && i < 6; ++i) {
    uint64_t v = 0;
    // The sixth field is followed by the CR at 53, tested above, so it has no tab.
    exact = GetHex(bytes + 9 * i, 8, &v) && (i == 5 || bytes[9 * i + 8] == '\t');
    values[i] = static_cast<uint32_t>(v);
  }
  size_t at = kHeaderLength;
  if (!exact) {
    at = 0;
    // Overwrites whatever the exact attempt stored in values. A failure here leaves *fields and
    // *data_start untouched.
    for (uint32_t& value : values) {
      if (!ScanHex(bytes, size, &at, &value)) return false;
    }
    while (at < size && IsSpace(bytes[at])) ++at;
  }
  fields->size_limit = static_cast<int32_t>(values[0]);
  fields->free_bytes = static_cast<int32_t>(values[1]);
  fields->slot_count = static_cast<int32_t>(values[2]);
  fields->last_read = static_cast<int32_t>(values[3]);
  fields->last_written = static_cast<int32_t>(values[4]);
  fields->age_days = static_cast<int32_t>(values[5]);
  *data_start = static_cast<uint32_t>(at);
  return true;
}

void FormatPrefix(uint32_t data_length, uint64_t now, uint64_t first_time, uint64_t second_time,
                  uint32_t code, char* out) {
  // The field holds the line length less one: 5 bytes of data make a line of 76, written as 75,
  // "0000004b".
  PutHex(static_cast<uint32_t>(kLineOverhead - 1 + data_length), 8, out);
  out[8] = '\t';
  PutHex(now, 16, out + 9);
  out[25] = '\t';
  PutHex(first_time, 16, out + 26);
  out[42] = '\t';
  PutHex(second_time, 16, out + 43);
  out[59] = '\t';
  PutHex(code, 8, out + 60);
  out[68] = '\t';
}

}  // namespace lorvan::extension
