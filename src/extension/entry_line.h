// The text forms of a circular log file, the one encoder and decoder of
// each (docs/file-formats.md describes them): the 55-byte header line and
// the entry line with its 68-character prefix, and the check that a run of
// bytes is one whole entry line.  The writer, the inspector's view and
// check, and the tool all go through here.
//
// Header: "%08x\t%08x\t%08x\t%08x\t%08x\t%08x\r\n" of size limit, free
// bytes, slot count, last read slot, last written slot, age limit.
// Entry:  "%08x\t%016x\t%016x\t%016x\t%08x\t" of the line length less one,
// the time of writing, first time, second time and code; then the data and
// CR LF.
#ifndef LORVAN_EXTENSION_ENTRY_LINE_H_
#define LORVAN_EXTENSION_ENTRY_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logfile/hex_digits.h"

namespace lorvan::extension {

constexpr uint32_t kHeaderLength = 55;
constexpr uint32_t kPrefixLength = 68;
// The prefix, the tab before the data, CR LF.
constexpr uint32_t kLineOverhead = kPrefixLength + 3;

// Where each header field stands in the line (eight digits each, a tab
// after each but the last, then CR LF).
constexpr uint32_t kSizeLimitAt = 0;
constexpr uint32_t kFreeBytesAt = 9;
constexpr uint32_t kSlotCountAt = 18;
constexpr uint32_t kLastReadAt = 27;
constexpr uint32_t kLastWrittenAt = 36;
constexpr uint32_t kAgeDaysAt = 45;

// The six header fields, as stored (two's complement for the negative slot
// indexes).  The defaults are those of a file without a header yet.
struct HeaderFields {
  int32_t size_limit = 0;
  int32_t free_bytes = 0;
  int32_t slot_count = 0;
  int32_t last_read = -1;
  int32_t last_written = -1;
  int32_t age_days = 0;
};

// Writes the kHeaderLength bytes of the header line (no terminating zero).
void FormatHeader(const HeaderFields& fields, char* out);

// Parses a header at the start of `bytes` the way the stream reader of the
// format does: six hexadecimal numbers of at most eight characters, each
// after any white space, then any white space.  On success *data_start is
// the offset after that white space.  The exact 55-byte form gives 55 even
// when spaces follow it: those belong to the data area.
bool ParseHeader(const char* bytes, size_t size, HeaderFields* fields, uint32_t* data_start);

// Writes the kPrefixLength bytes of an entry's prefix and the tab after it
// (kPrefixLength + 1 bytes, no terminating zero).
void FormatPrefix(uint32_t data_length, uint64_t now, uint64_t first_time, uint64_t second_time,
                  uint32_t code, char* out);

// One entry line decoded.
struct EntryLine {
  uint32_t length_field = 0;  // one less than the whole line
  uint64_t write_time = 0;
  uint64_t first_time = 0;
  uint64_t second_time = 0;
  uint32_t code = 0;
  std::string data;
};

// Decodes a whole entry line (CR LF included).  False unless the prefix
// has its fixed form (every field its digits, every tab in its place) and
// the line ends in CR LF.  The length field is not compared with the line.
bool ParseEntryLine(std::string_view line, EntryLine* entry);

// When the kPrefixLength + 1 bytes at `bytes` have the shape of an entry
// prefix and its tab (every tab in its place, a hexadecimal length and
// code), the whole line length the prefix announces (at least
// kLineOverhead); otherwise 0.  The caller checks that CR LF ends the line
// there.  That tells a line from what a write cut short left behind; the
// time fields are not looked at (the inspector's check does).
inline uint64_t AnnouncedLineLength(const char* bytes) {
  if (bytes[8] != '\t' || bytes[25] != '\t' || bytes[42] != '\t' || bytes[59] != '\t' ||
      bytes[68] != '\t' || !logfile::hex::EightHex(bytes) || !logfile::hex::EightHex(bytes + 60)) {
    return 0;
  }
  const uint64_t length = logfile::hex::EightHexValue(bytes) + 1;
  return length >= kLineOverhead ? length : 0;
}

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_ENTRY_LINE_H_
