// Lower-case hex digits as the log formats write them: fixed-width numbers
// two digits at a time from a table of byte values, and unpadded numbers.
// Shared by the line builder and the header writer.
#ifndef LORVAN_LOGFILE_HEX_DIGITS_H_
#define LORVAN_LOGFILE_HEX_DIGITS_H_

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

// `kWidth` digits of `value` at `at`, zero-padded, most significant first.
template <int kWidth, typename T>
inline void Put(char* at, T value) {
  static_assert(kWidth % 2 == 0);
  for (int i = kWidth - 2; i >= 0; i -= 2) {
    std::memcpy(at + i, kPairs.digits[value & 0xFF], 2);
    value = static_cast<T>(value >> 8);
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
