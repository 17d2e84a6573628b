// The 72-byte header line at the start of every main log file.
#ifndef LORVAN_LOGFILE_LOG_HEADER_H_
#define LORVAN_LOGFILE_LOG_HEADER_H_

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
