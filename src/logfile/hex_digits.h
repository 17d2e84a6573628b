// Hexadecimal numbers as the log files hold them (docs/file-formats.md),
// the one place that writes and reads them.
//
// Writing: lower-case digits; fixed-width numbers of 8 and 16 digits
// computed all at once in one SSE2 register on x86-64 (elsewhere eight at
// a time in one 64-bit word), other widths two digits at a time from a
// table of byte values, unpadded numbers, and byte strings two digits a
// byte.
//
// Reading, in the few forms the files are read with:
//   Fixed         exactly `width` digits, nothing else (the fixed fields of
//                 the extension entry prefix and of a record start).
//   EightHex / EightHexValue
//                 the same for eight digits, tested and converted at once.
//   Convert       the body of a "%x" conversion over any byte source: an
//                 optional sign, an optional 0x prefix and digits, at most
//                 `width` characters; the caller skips white space first.
//   ScanField     one "%Nx" directive over bytes in memory: white space
//                 skipped, then Convert.
// Files written by earlier builds, and hand-edited ones, are read with the
// leniency of those conversions, so the readers keep it exactly.
#ifndef LORVAN_LOGFILE_HEX_DIGITS_H_
#define LORVAN_LOGFILE_HEX_DIGITS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#include <emmintrin.h>
#define LORVAN_HEX_SSE2 1
#endif

namespace lorvan::logfile::hex {

inline constexpr char kDigits[] = "0123456789abcdef";

// The two digits of every byte value.
struct Pairs {
  char digits[256][2];
};
constexpr Pairs MakePairs() {
  Pairs pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs.digits[i][0] = kDigits[i >> 4];
    pairs.digits[i][1] = kDigits[i & 0xF];
  }
  return pairs;
}
inline constexpr Pairs kPairs = MakePairs();

inline uint64_t ByteSwap(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(x);
#else
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | ((x >> (8 * i)) & 0xFF);
  return r;
#endif
}

// The eight digits of `value`, most significant first, as the bytes of a
// word in memory order.  Each nibble is spread into a byte of its own, then
// turned into its digit: '0' plus the nibble, and 'a' - '0' - 10 = 39 more
// for a nibble of 10 or more (adding 6 carries into bit 4 exactly then).
inline uint64_t Digits8(uint32_t value) {
  uint64_t x = value;
  x = ((x & 0xFFFF0000ull) << 16) | (x & 0x0000FFFFull);
  x = ((x & 0x0000FF000000FF00ull) << 8) | (x & 0x000000FF000000FFull);
  x = ((x & 0x00F000F000F000F0ull) << 4) | (x & 0x000F000F000F000Full);
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * 39;
  // Nibble i is in byte i, the least significant byte; memory wants the
  // most significant digit first.
  if constexpr (std::endian::native == std::endian::little) x = ByteSwap(x);
  return x;
}

#if LORVAN_HEX_SSE2
// Sixteen nibbles, one a byte, as their digits: '0' plus the nibble, and
// 'a' - '0' - 10 = 39 more for a nibble above 9.
inline __m128i DigitsOfNibbles(__m128i n) {
  const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(n, _mm_set1_epi8(9)), _mm_set1_epi8(39));
  return _mm_add_epi8(_mm_add_epi8(n, _mm_set1_epi8('0')), letters);
}

// The digits of the bytes of `bytes`, two a byte, high nibble first, for
// the low eight bytes (first) and the high eight (second).
struct DigitHalves {
  __m128i low;
  __m128i high;
};
inline DigitHalves DigitsOfBytes(__m128i bytes) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
  const __m128i low = _mm_and_si128(bytes, nibble);
  return {DigitsOfNibbles(_mm_unpacklo_epi8(high, low)),
          DigitsOfNibbles(_mm_unpackhi_epi8(high, low))};
}

inline void Store32Digits(char* at, const DigitHalves& digits) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digits.low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), digits.high);
}
#endif

// `kWidth` digits of `value` at `at`, zero-padded, most significant first.
template <int kWidth, typename T>
inline void Put(char* at, T value) {
  static_assert(kWidth % 2 == 0);
  if constexpr (kWidth == 8) {
#if LORVAN_HEX_SSE2
    // The most significant byte first in the register.
    const auto big_endian = static_cast<uint32_t>(ByteSwap(static_cast<uint32_t>(value)) >> 32);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at),
                     DigitsOfBytes(_mm_cvtsi32_si128(static_cast<int>(big_endian))).low);
#else
    const uint64_t digits = Digits8(static_cast<uint32_t>(value));
    std::memcpy(at, &digits, 8);
#endif
  } else if constexpr (kWidth == 16) {
    const auto wide = static_cast<uint64_t>(value);
#if LORVAN_HEX_SSE2
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     DigitsOfBytes(_mm_cvtsi64_si128(static_cast<long long>(ByteSwap(wide)))).low);
#else
    Put<8>(at, static_cast<uint32_t>(wide >> 32));
    Put<8>(at + 8, static_cast<uint32_t>(wide));
#endif
  } else {
    for (int i = kWidth - 2; i >= 0; i -= 2) {
      std::memcpy(at + i, kPairs.digits[value & 0xFF], 2);
      value = static_cast<T>(value >> 8);
    }
  }
}

// The digits of `value` without leading zeros at `at`; returns how many.
inline size_t PutUnpadded(char* at, uint64_t value) {
  char digits[16];
  int n = 0;
  do {
    digits[15 - n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::memcpy(at, digits + 16 - n, static_cast<size_t>(n));
  return static_cast<size_t>(n);
}

// Two digits a byte, first byte first: 2 * `count` characters at `at`.
inline void PutBytes(char* at, const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) std::memcpy(at + 2 * i, kPairs.digits[p[i]], 2);
}

// PutBytes of 16 bytes: 32 characters.
inline void PutBytes16(char* at, const void* bytes) {
#if LORVAN_HEX_SSE2
  Store32Digits(at, DigitsOfBytes(_mm_loadu_si128(static_cast<const __m128i*>(bytes))));
#else
  PutBytes(at, bytes, 16);
#endif
}

// Eight 16-bit numbers as they lie in memory (native order), four digits
// each: 32 characters, the first number first.
inline void PutEight16(char* at, const void* numbers) {
#if LORVAN_HEX_SSE2
  // x86 holds each number low byte first: the two bytes swapped, the high
  // byte's digits come first.
  const __m128i x = _mm_loadu_si128(static_cast<const __m128i*>(numbers));
  const __m128i swapped = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  Store32Digits(at, DigitsOfBytes(swapped));
#else
  const auto* p = static_cast<const unsigned char*>(numbers);
  for (int i = 0; i < 8; ++i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, sizeof v);
    Put<4>(at + 4 * i, v);
  }
#endif
}

// ---- Reading ----

// The bytes "%x" and "%s" skip as white space.
constexpr bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 0 to 15 for a digit of either case; -1 for any other byte and for a
// negative value (a reader's end of input).
constexpr int DigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `width` digits at `bytes` (the caller has them in memory).
inline bool Fixed(const char* bytes, size_t width, uint64_t* value) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    const int digit = DigitValue(static_cast<unsigned char>(bytes[i]));
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// True when the eight bytes at `bytes` are all digits (either case),
// tested at once: each byte below 0x80 and either in '0'..'9' or, with
// bit 5 set, in 'a'..'f'.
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

// The value of eight digits that EightHex accepted; the first is the most
// significant.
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

// How the readers of the different files have always differed.
// A value past 64 bits: kWrap keeps the low 64 bits, kSaturate gives all
// ones (as strtoull does, which the main log header was read with).
enum class Overflow { kWrap, kSaturate };
// kAlways: "0x" is taken whenever it stands there, with or without a digit
// after it (the main logs).  kBeforeDigit: only when a digit follows it
// inside the width; otherwise the 0 is the number and the x is left (the
// extension file header).
enum class Prefix { kAlways, kBeforeDigit };

// Digits while there are any and fewer than `width` characters are used
// (`used` counts on from what the caller used already), then the sign:
// false when no digit converts (`any_digit`: the caller took a 0 already).
template <Overflow kOverflow, typename PeekFn, typename TakeFn>
inline bool SignedDigits(PeekFn& peek, TakeFn& take, size_t width, size_t used, bool any_digit,
                         bool negative, uint64_t* value) {
  bool overflow = false;
  uint64_t result = 0;
  for (int digit; used < width && (digit = DigitValue(peek())) >= 0; ++used) {
    if (kOverflow == Overflow::kSaturate && (result >> 60) != 0) overflow = true;
    result = (result << 4) | static_cast<uint64_t>(digit);
    any_digit = true;
    take();
  }
  if (!any_digit) return false;
  if (overflow) {
    *value = UINT64_MAX;
  } else {
    *value = negative ? 0 - result : result;
  }
  return true;
}

// The body of a "%x" conversion: `peek()` gives the next byte (negative at
// the end), `take()` consumes it.  An optional sign, an optional "0x"
// (Prefix::kAlways), digits; at most `width` characters in all, the sign
// and the prefix included.  A minus sign negates (modulo 2^64; a saturated
// value stays all ones).  False when no digit converts; *value is not set
// then.  The caller skips white space first.
template <Overflow kOverflow = Overflow::kWrap, typename PeekFn, typename TakeFn>
bool Convert(PeekFn&& peek, TakeFn&& take, size_t width, uint64_t* value) {
  size_t used = 0;
  bool negative = false;
  int c = peek();
  if (used < width && (c == '+' || c == '-')) {
    negative = c == '-';
    take();
    ++used;
    c = peek();
  }
  bool zero = false;
  if (used < width && c == '0') {
    take();
    ++used;
    zero = true;
    c = peek();
    if (used < width && (c == 'x' || c == 'X')) {
      take();
      ++used;
    }
  }
  return SignedDigits<kOverflow>(peek, take, width, used, zero, negative, value);
}

// One "%Nx" directive (N = `width`; SIZE_MAX for none) over the `size`
// bytes at `bytes`, from *at: white space skipped (it does not count
// towards the width), then the conversion.  On success *at is the offset
// after the last character used; on failure nothing is set.
template <Prefix kPrefix = Prefix::kAlways, Overflow kOverflow = Overflow::kWrap>
bool ScanField(const char* bytes, size_t size, size_t* at, size_t width, uint64_t* value) {
  size_t k = *at;
  while (k < size && IsSpace(static_cast<unsigned char>(bytes[k]))) ++k;
  const size_t end = width < size - k ? k + width : size;
  auto peek = [&]() -> int { return k < end ? static_cast<unsigned char>(bytes[k]) : -1; };
  auto take = [&] { ++k; };
  bool ok = false;
  if constexpr (kPrefix == Prefix::kBeforeDigit) {
    bool negative = false;
    if (k < end && (bytes[k] == '+' || bytes[k] == '-')) negative = bytes[k++] == '-';
    if (k + 2 < end && bytes[k] == '0' && (bytes[k + 1] == 'x' || bytes[k + 1] == 'X') &&
        DigitValue(static_cast<unsigned char>(bytes[k + 2])) >= 0) {
      k += 2;
    }
    ok = SignedDigits<kOverflow>(peek, take, SIZE_MAX, 0, false, negative, value);
  } else {
    ok = Convert<kOverflow>(peek, take, SIZE_MAX, value);
  }
  if (ok) *at = k;
  return ok;
}

}  // namespace lorvan::logfile::hex

#endif  // LORVAN_LOGFILE_HEX_DIGITS_H_
