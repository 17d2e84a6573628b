/*
 * Implements an owning, growable, null-terminated string on realloc and free. Text enters through
 * append(text, k), which grows the buffer, copies and terminates; the copying constructors, the
 * number formatting and the operators all end there. Moves hand over the buffer and leave the
 * source null with length 0.
 */
#include "lorvan/outputstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

// Returns a literal, so reporting exhausted memory needs no allocation.
const char* outputstr_bad_alloc::what() const noexcept {
  return "outputstr failed to allocate memory";
}

outputstr::outputstr(const char* text) { append(text); }

outputstr::outputstr(const char* text, uint64_t length) { append(text, length); }

outputstr::outputstr(const outputstr& other) { append(other.buffer_, other.length_); }

outputstr::outputstr(outputstr&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)), length_(std::exchange(other.length_, 0)) {}

outputstr& outputstr::operator=(const outputstr& other) {
  if (this != &other) {
    // Copying first means a failed allocation throws while this string still has its old text.
    outputstr copy(other);
    *this = std::move(copy);
  }
  return *this;
}

outputstr& outputstr::operator=(outputstr&& other) noexcept {
  if (this != &other) {
    std::free(buffer_);
    buffer_ = std::exchange(other.buffer_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

outputstr::~outputstr() { std::free(buffer_); }

outputstr& outputstr::append(const char* text) {
  if (text == nullptr) return *this;
  return append(text, std::strlen(text));
}

outputstr& outputstr::append(const char* text, uint64_t k) {
  if (text == nullptr || k == 0) return *this;
  // A length that cannot be held is a failed allocation, not a wrap-around.
  if (k > UINT64_MAX - 16 - length_ || length_ + k >= SIZE_MAX - 16) throw outputstr_bad_alloc();
  uint64_t needed = CapacityFor(length_ + k);
  // No capacity is stored: the buffer holds at least CapacityFor(length_) bytes, so that value
  // stands in for it.
  if (buffer_ == nullptr || needed > CapacityFor(length_)) {
    // The text may lie inside this string's own buffer (s.append(s)): keep
    // its place across the reallocation.
    const bool inside = buffer_ != nullptr && text >= buffer_ && text < buffer_ + length_;
    const size_t offset = inside ? static_cast<size_t>(text - buffer_) : 0;
    char* grown = static_cast<char*>(std::realloc(buffer_, needed));
    // A failed realloc leaves the old block alive and buffer_ still points to it, so the string is
    // unchanged.
    if (grown == nullptr) throw outputstr_bad_alloc();
    buffer_ = grown;
    if (inside) text = buffer_ + offset;
  }
  std::memmove(buffer_ + length_, text, k);
  length_ += k;
  buffer_[length_] = '\0';
  return *this;
}

outputstr& outputstr::append_number(uint64_t value) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first: 120 gives '0', '2', '1', which the loop below reverses. Testing
  // after the first pass makes 0 yield "0"; 64 bits need at most 20 digits.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return append(text, static_cast<uint64_t>(n));
}

// A null right adds nothing, so the result equals left.
outputstr operator+(const outputstr& left, const char* right) {
  outputstr result(left);
  result.append(right);
  return result;
}

outputstr operator+(const outputstr& left, const outputstr& right) {
  outputstr result(left);
  result.append(right);
  return result;
}

// The number is widened to 64 bits and appended in decimal: "n=" + 7u gives "n=7".
outputstr operator+(const outputstr& left, uint32_t right) {
  outputstr result(left);
  result.append_number(right);
  return result;
}

outputstr operator+(const outputstr& left, unsigned long long right) {
  outputstr result(left);
  result.append_number(right);
  return result;
}
