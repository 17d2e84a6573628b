// Filling the fields of a record from a host's arguments: the bounded text
// copy, the optional 16-byte values and the data bytes.
#ifndef LORVAN_SERVICE_SUBMIT_FIELDS_H_
#define LORVAN_SERVICE_SUBMIT_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logfile/bounded_length.h"

namespace lorvan::submit {

using logfile::BoundedLength;

// Copies at most width-1 bytes of `text` into a field of `width` bytes and
// ends it with a NUL; returns the number copied.  Null copies nothing.  The
// bytes after the NUL are left as they are.
inline uint32_t CopyText(char* field, size_t width, const char* text) {
  const size_t length = BoundedLength(text, width - 1);
  if (length != 0) std::memcpy(field, text, length);
  field[length] = '\0';
  return static_cast<uint32_t>(length);
}
template <size_t N>
uint32_t CopyText(char (&field)[N], const char* text) {
  return CopyText(field, N, text);
}

// A 16-byte value or address: copied, or zeros when the host passes null.
inline void CopyValue16(void* field, const void* value) {
  if (value != nullptr) {
    std::memcpy(field, value, 16);
  } else {
    std::memset(field, 0, 16);
  }
}

// The number of data bytes to store: the smaller of the host's count and
// `limit`, compared as signed; a negative count, or no data, stores none.
inline uint32_t DataLength(const void* data, int32_t length, int32_t limit) {
  if (data == nullptr || length <= 0) return 0;
  return static_cast<uint32_t>(length < limit ? length : limit);
}

// Stores the host's data bytes in a record's data field and returns their
// count: DataLength with the field's size as the limit.
template <size_t N>
uint32_t CopyData(uint8_t (&field)[N], const void* data, int32_t length) {
  const uint32_t stored = DataLength(data, length, static_cast<int32_t>(N));
  if (stored != 0) std::memcpy(field, data, stored);
  return stored;
}

}  // namespace lorvan::submit

#endif  // LORVAN_SERVICE_SUBMIT_FIELDS_H_
