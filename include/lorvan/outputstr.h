// outputstr: the library's growable narrow string.
//
// Two members only: a heap buffer (null while empty) and the length in bytes.
// The capacity is implied: the smallest multiple of 16 above the length, so
// the terminating NUL always fits.
#ifndef LORVAN_OUTPUTSTR_H_
#define LORVAN_OUTPUTSTR_H_

#include <new>

#include "lorvan/export.h"

// Thrown when the buffer cannot grow; what() is
// "outputstr failed to allocate memory".
class LORVAN_API outputstr_bad_alloc : public std::bad_alloc {
 public:
  const char* what() const noexcept override;
};

class LORVAN_API outputstr {
 public:
  outputstr() noexcept = default;
  outputstr(const char* text);  // NOLINT: implicit on purpose, like a string literal
  outputstr(const char* text, uint64_t length);
  outputstr(const outputstr& other);
  outputstr(outputstr&& other) noexcept;
  outputstr& operator=(const outputstr& other);
  outputstr& operator=(outputstr&& other) noexcept;
  ~outputstr();

  // Appends k bytes (nothing for a null or empty text).
  outputstr& append(const char* text);
  outputstr& append(const char* text, uint64_t k);
  outputstr& append(const outputstr& other) { return append(other.buffer_, other.length_); }
  outputstr& append_number(uint64_t value);  // decimal

  outputstr& operator+=(const char* text) { return append(text); }
  outputstr& operator+=(const outputstr& other) { return append(other); }

  // Never null: "" while empty.
  const char* c_str() const noexcept { return buffer_ ? buffer_ : ""; }
  const char* data() const noexcept { return buffer_; }
  uint64_t length() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }

  // Capacity that a buffer holding `length` bytes has.
  static uint64_t CapacityFor(uint64_t length) noexcept { return (length / 16 + 1) * 16; }

 private:
  char* buffer_ = nullptr;
  uint64_t length_ = 0;
};

LORVAN_API outputstr operator+(const outputstr& left, const char* right);
LORVAN_API outputstr operator+(const outputstr& left, const outputstr& right);
LORVAN_API outputstr operator+(const outputstr& left, uint32_t right);
LORVAN_API outputstr operator+(const outputstr& left, unsigned long long right);
inline outputstr operator+(const outputstr& left, unsigned long right) {
  return left + static_cast<unsigned long long>(right);
}

#endif  // LORVAN_OUTPUTSTR_H_
