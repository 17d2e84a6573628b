// The length of a text that may lack its NUL: a text field of a record or
// a host's argument, read no further than its bound.
#ifndef LORVAN_LOGFILE_BOUNDED_LENGTH_H_
#define LORVAN_LOGFILE_BOUNDED_LENGTH_H_

#include <cstddef>
#include <cstring>

namespace lorvan::logfile {

// Length of `text` up to its NUL, or `limit` when none lies in the first
// `limit` bytes; 0 for null.  Nothing past the NUL or the limit is read.
// Many texts are empty: those are answered without a call.
inline size_t BoundedLength(const char* text, size_t limit) {
  if (text == nullptr || limit == 0 || text[0] == '\0') return 0;
  const void* nul = std::memchr(text, '\0', limit);
  return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : limit;
}

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_BOUNDED_LENGTH_H_
