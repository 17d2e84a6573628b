// The 72-byte header line at the start of every main log file: its one
// encoder and decoder (docs/file-formats.md describes the line).
#ifndef LORVAN_LOGFILE_LOG_HEADER_H_
#define LORVAN_LOGFILE_LOG_HEADER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/file.h"

namespace lorvan::logfile {

constexpr uint32_t kHeaderSize = 72;
constexpr uint32_t kDefaultMaxSize = 524288;        // kinds 0, 1, 2, 4
constexpr uint32_t kDefaultPacketMaxSize = 1048576;  // kind 3
constexpr uint32_t kDefaultMaxAge = 30;             // days

// Where each field stands in the header line: eight digits each but the
// last record number's sixteen, a tab after each but the last, CR LF.
constexpr uint32_t kKindAt = 0;
constexpr uint32_t kMaxSizeAt = 9;
constexpr uint32_t kSlackAt = 18;
constexpr uint32_t kRecordCountAt = 27;
constexpr uint32_t kWrapIndexAt = 36;
constexpr uint32_t kLastRecordNumberAt = 45;
constexpr uint32_t kMaxAgeAt = 62;

struct LogHeader {
  uint32_t kind;
  uint32_t max_size;
  uint32_t slack;         // padding bytes right after the newest record
  uint32_t record_count;
  uint32_t wrap_index;    // 0 unwrapped; else index position of the oldest record
  uint64_t last_record_number;
  uint32_t max_age;       // days
};

LogHeader DefaultHeader(uint32_t kind);

// Copies every field of `from` into `to`.  The maximum size and age are
// read without the service's lock, so they are stored whole (relaxed
// atomic stores); the caller holds the lock for the rest.
inline void StoreHeader(LogHeader& to, const LogHeader& from) {
  to.kind = from.kind;
  std::atomic_ref<uint32_t>(to.max_size).store(from.max_size, std::memory_order_relaxed);
  to.slack = from.slack;
  to.record_count = from.record_count;
  to.wrap_index = from.wrap_index;
  to.last_record_number = from.last_record_number;
  std::atomic_ref<uint32_t>(to.max_age).store(from.max_age, std::memory_order_relaxed);
}

inline bool operator==(const LogHeader& a, const LogHeader& b) {
  return a.kind == b.kind && a.max_size == b.max_size && a.slack == b.slack &&
         a.record_count == b.record_count && a.wrap_index == b.wrap_index &&
         a.last_record_number == b.last_record_number && a.max_age == b.max_age;
}

// Formats the 72-byte header line (no NUL) into out.
void FormatHeader(const LogHeader& header, char out[kHeaderSize]);

// Parses a header line from the start of `text` (at most its first 144
// bytes, up to a NUL): seven "%x" conversions, each after any white space
// (the tabs of the line match any run of it), values past 64 bits taken as
// all ones and the 32-bit fields as their low half.  False unless all
// seven fields convert; *header is not touched then.
bool ParseHeader(const char* text, size_t length, LogHeader* header);

// Reads the header line at offset 0; false unless all seven fields convert.
bool ReadHeader(platform::File* file, LogHeader* header);

// What can still be read of a header line that does not read whole: each
// of the seven fields at the place this library writes it (eight digits
// at 0, 9, 18, 27, 36, sixteen at 45, eight at 62) that holds only hex
// digits.  A maximum size of 72 or less counts as unreadable.  The fields
// that cannot be read take the kind's defaults, and the kind is `kind`.
struct HeaderFields {
  enum : uint32_t {
    kMaxSize = 1u << 0,
    kSlack = 1u << 1,
    kRecordCount = 1u << 2,
    kWrapIndex = 1u << 3,
    kLastRecordNumber = 1u << 4,
    kMaxAge = 1u << 5,
  };
  LogHeader header{};
  uint32_t known = 0;  // the fields read, as the bits above
  bool Knows(uint32_t fields) const { return (known & fields) == fields; }
};
HeaderFields ParseHeaderFields(const char* text, size_t length, uint32_t kind);
HeaderFields ReadHeaderFields(platform::File* file, uint32_t kind);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_HEADER_H_
