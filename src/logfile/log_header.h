// The 72-byte header line at the start of every main log file.
#ifndef LORVAN_LOGFILE_LOG_HEADER_H_
#define LORVAN_LOGFILE_LOG_HEADER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace lorvan::logfile {

constexpr uint32_t kHeaderSize = 72;
constexpr uint32_t kDefaultMaxSize = 524288;        // kinds 0, 1, 2, 4
constexpr uint32_t kDefaultPacketMaxSize = 1048576;  // kind 3
constexpr uint32_t kDefaultMaxAge = 30;             // days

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

// Parses a header line from the start of `text`; false unless all seven
// fields convert.
bool ParseHeader(const char* text, size_t length, LogHeader* header);

// Writes the header line at offset 0 and flushes.  False on a stream error.
bool WriteHeader(std::FILE* file, const LogHeader& header);

// Reads the header line at offset 0; false unless all seven fields convert.
bool ReadHeader(std::FILE* file, LogHeader* header);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_HEADER_H_
