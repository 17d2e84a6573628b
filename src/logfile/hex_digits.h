// Lower-case hex digits as the log formats write them: fixed-width numbers
// of 8 and 16 digits computed eight at a time in one 64-bit word, other
// widths two digits at a time from a table of byte values, and unpadded
// numbers.  Shared by the line builder and the header writer.
#ifndef LORVAN_LOGFILE_HEX_DIGITS_H_
#define LORVAN_LOGFILE_HEX_DIGITS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// `kWidth` digits of `value` at `at`, zero-padded, most significant first.
template <int kWidth, typename T>
inline void Put(char* at, T value) {
  static_assert(kWidth % 2 == 0);
  if constexpr (kWidth == 8) {
    const uint64_t digits = Digits8(static_cast<uint32_t>(value));
    std::memcpy(at, &digits, 8);
  } else if constexpr (kWidth == 16) {
    const auto wide = static_cast<uint64_t>(value);
    Put<8>(at, static_cast<uint32_t>(wide >> 32));
    Put<8>(at + 8, static_cast<uint32_t>(wide));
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

}  // namespace lorvan::logfile::hex

#endif  // LORVAN_LOGFILE_HEX_DIGITS_H_
