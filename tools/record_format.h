// One decoded record of a main log as text for people and as one line of
// JSON, every field named as in the record structure, in that order.
//
// Times are ISO 8601 UTC; raw binary fields are hexadecimal; a network
// address is in its usual text form when its family says IPv4 (2) or IPv6
// (23 on Windows, 10 on Linux), else hexadecimal.
#ifndef LORVAN_TOOLS_RECORD_FORMAT_H_
#define LORVAN_TOOLS_RECORD_FORMAT_H_

#include <cstdint>
#include <string>

namespace lorvan::tool {

// Where a record lies and which it is.
struct RecordPlace {
  uint64_t number = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// "system", "security", "traffic", "packet", "audit"; "unknown" above 4.
const char* KindName(uint32_t kind);

// A block of lines: "record N  offset O  length L", then one indented
// "name  value" line a field.
void AppendRecordText(std::string* out, uint32_t kind, const RecordPlace& place,
                      const void* record);

// One JSON object and a line feed: "log", "file" (only when `file` is
// given), "number", "offset", "length", then the fields.  64-bit values
// above 2^53 - 1 are decimal strings, as a JSON reader that keeps numbers
// in doubles would round them; a text field that is not valid UTF-8 is
// followed by "NAME_hex", its bytes in hex.
void AppendRecordJson(std::string* out, uint32_t kind, const RecordPlace& place,
                      const void* record, const std::string* file = nullptr);

// One line: write time, the log (its kind, or `file` when given), the
// record number and the record's main text (its "message" field, else its
// first text field), escaped as the text form escapes texts.
void AppendRecordShort(std::string* out, uint32_t kind, const RecordPlace& place,
                       const void* record, const std::string* file = nullptr);

// The text form's block with a "file" line after the first when `file` is
// given.
void AppendRecordTextOf(std::string* out, uint32_t kind, const RecordPlace& place,
                        const void* record, const std::string* file);

// An address of eight 16-bit values (as the record holds them) in the
// form its family asks for.
std::string AddressText(uint32_t family, const void* address);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_RECORD_FORMAT_H_
