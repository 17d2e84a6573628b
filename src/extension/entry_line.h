// The text forms of a circular log file: the 55-byte header line and the
// entry line with its 68-character prefix.  Formatting, parsing and the
// check that a run of bytes is one whole entry line.
//
// Header: "%08x\t%08x\t%08x\t%08x\t%08x\t%08x\r\n" of size limit, free
// bytes, slot count, last read slot, last written slot, age limit.
// Entry:  "%08x\t%016x\t%016x\t%016x\t%08x\t" of the line length less one,
// the time of writing, first time, second time and code; then the data and
// CR LF.
#ifndef LORVAN_EXTENSION_ENTRY_LINE_H_
#define LORVAN_EXTENSION_ENTRY_LINE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lorvan::extension {

constexpr uint32_t kHeaderLength = 55;
constexpr uint32_t kPrefixLength = 68;
// The prefix, the tab before the data, CR LF.
constexpr uint32_t kLineOverhead = kPrefixLength + 3;

struct HeaderFields {
  int32_t size_limit;
  int32_t free_bytes;
  int32_t slot_count;
  int32_t last_read;
  int32_t last_written;
  int32_t age_days;
};

// Writes the kHeaderLength bytes of the header line (no terminating zero).
void FormatHeader(const HeaderFields& fields, char* out);

// Parses a header at the start of `bytes` the way the stream reader of the
// format does: six hexadecimal numbers of at most eight characters, each
// after any white space, then any white space.  On success *data_start is
// the offset after that white space.  The exact 55-byte form gives 55 even
// when spaces follow it: those belong to the data area.
bool ParseHeader(const char* bytes, size_t size, HeaderFields* fields, uint32_t* data_start);

// Writes the kPrefixLength bytes of an entry's prefix and the tab after it
// (kPrefixLength + 1 bytes, no terminating zero).
void FormatPrefix(uint32_t data_length, uint64_t now, uint64_t first_time, uint64_t second_time,
                  uint32_t code, char* out);

namespace internal {

// True when the eight bytes at `bytes` are all hexadecimal digits, tested
// at once: each byte below 0x80 and either in '0'..'9' or, with bit 5 set,
// in 'a'..'f'.
inline bool EightHex(const char* bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, bytes, sizeof x);
  if ((x & kHigh) != 0) return false;
  // With every byte below 0x80, each sum and difference stays in its byte.
  auto in_range = [](uint64_t v, uint64_t lo, uint64_t hi) {
    return ((v + (0x80 - lo) * kOnes) & ((0x80 + hi) * kOnes - v)) & kHigh;
  };
  const uint64_t digits = in_range(x, '0', '9');
  const uint64_t letters = in_range(x | 0x2020202020202020ULL, 'a', 'f');
  return (digits | letters) == kHigh;
}

// The value of eight hexadecimal digits that EightHex accepted; the first
// is the most significant.
inline uint64_t EightHexValue(const char* bytes) {
  if constexpr (std::endian::native != std::endian::little) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      v = (v << 4) | ((c & 0x0f) + 9 * (c >> 6));
    }
    return v;
  }
  uint64_t x;
  std::memcpy(&x, bytes, sizeof x);
  // Each byte to its digit's value: the low nibble, plus 9 for a letter.
  uint64_t n = (x & 0x0f0f0f0f0f0f0f0fULL) + ((x >> 6) & 0x0101010101010101ULL) * 9;
  // Merge neighbouring digits, then neighbouring bytes, then the halves.
  n = ((n & 0x000f000f000f000fULL) << 4) | ((n >> 8) & 0x000f000f000f000fULL);
  n = ((n & 0x000000ff000000ffULL) << 8) | ((n >> 16) & 0x000000ff000000ffULL);
  return ((n & 0xffffULL) << 16) | ((n >> 32) & 0xffffULL);
}

}  // namespace internal

// When the kPrefixLength + 1 bytes at `bytes` have the shape of an entry
// prefix and its tab (every tab in its place, a hexadecimal length and
// code), the whole line length the prefix announces (at least
// kLineOverhead); otherwise 0.  The caller checks that CR LF ends the line
// there.  That tells a line from what a write cut short left behind; the
// time fields are not looked at (the inspector's check does).
inline uint64_t AnnouncedLineLength(const char* bytes) {
  if (bytes[8] != '\t' || bytes[25] != '\t' || bytes[42] != '\t' || bytes[59] != '\t' ||
      bytes[68] != '\t' || !internal::EightHex(bytes) || !internal::EightHex(bytes + 60)) {
    return 0;
  }
  const uint64_t length = internal::EightHexValue(bytes) + 1;
  return length >= kLineOverhead ? length : 0;
}

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_ENTRY_LINE_H_
