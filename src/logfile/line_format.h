// The text form of one record line of a main log, shared by the writer,
// the readers, the size management and the lorvan tool.
//
// API
//   LineFields(kind)         the kind's fields in line order (a table of
//                            LineField: form, member offset and width).
//                            Consecutive fields are separated by one tab;
//                            the last is followed by CR LF.  Writing
//                            (AppendRecordLine) and parsing (record_parse.h)
//                            both walk this table.
//   ShorterForms(kind)       the line forms of earlier versions that the
//                            readers still accept: each ends after one field
//                            of the table and says which of the fields it
//                            lacks read as cleared.
//   TextFields(kind)         the kind's text fields (the kText rows of the
//                            table, in line order).  Every one of them has
//                            its tab characters removed before writing.
//   kLineBase[kind]          the constant part of the length formula
//                            (System 66, Security 318, Traffic 308,
//                            Packet 229, Audit 186).
//   RecordLength(kind, rec)  the record's length field / slot size: base +
//                            lengths of the texts as submitted (tabs still
//                            in) + data length (System, Security, Packet).
//   MeasureRecord(kind, rec, &lengths)
//                            RecordLength, keeping the lengths of the texts
//                            and the data it measured (FieldLengths).
//   ClampDataLength(kind, rec)
//                            takes a data length above the field's capacity
//                            as the capacity (in place).
//   StripTabs(kind, rec)     removes tab characters from every text field
//                            in place (the rest closes up).  Given the
//                            lengths MeasureRecord took, it measures no text
//                            again and brings them up to date.
//   AppendRecordLine(out, kind, rec, length, write_time)
//                            appends the record's line (CR LF included) to
//                            out, the texts without their tabs (the record
//                            is not changed).  The line is never longer
//                            than `length`; it is shorter for Audit and for
//                            texts that held tabs.  Given the lengths of
//                            the record as it is, it measures no text again.
//   MaxLineLength(kind)      an upper bound of any line of the kind.
//   SystemLine, SystemLineLength(line), AppendSystemLine(out, line, length,
//   write_time)              a System line built from a host's arguments,
//                            without a record: the same length and bytes
//                            as RecordLength and AppendRecordLine give for
//                            the record those arguments fill.
//
// The record's `time` member is not written: the writer stamps the write
// time as the second field (form kWriteTime), which the readers store back
// into `time`.
#ifndef LORVAN_LOGFILE_LINE_FORMAT_H_
#define LORVAN_LOGFILE_LINE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lorvan/records.h"

namespace lorvan::logfile {

enum class FieldForm : uint8_t {
  kLength8,         // the record length, 8 hex digits
  kLengthUnpadded,  // the record length, unpadded hex (Audit)
  kWriteTime,       // 16 hex digits; the `time` member on reading
  kHex8,            // uint32_t member, 8 hex digits
  kHexUnpadded32,   // uint32_t member, unpadded hex (Audit)
  kHex16,           // uint64_t member, 16 hex digits
  kHexUnpadded64,   // uint64_t member, unpadded hex (Audit fourth value)
  kText,            // char[size] member, NUL-terminated, tabs removed
  kData,            // raw bytes: count in the uint32_t at count_offset,
                    // at most `size`
  kRaw16,           // 16 raw bytes
  kHexBytes16,      // 16-byte member as 32 hex digits
  kAddress,         // uint16_t[8] member as 32 hex digits ("%04hx" x 8)
  kFlag8,           // uint8_t member written as 8 hex digits of 1 or 0
  kMarker,          // the constant 1, unpadded (Audit extension marker)
};

struct LineField {
  FieldForm form;
  uint32_t offset;        // byte offset of the member in the kind's record
  uint32_t size;          // member width in bytes (text capacity, data max)
  uint32_t count_offset;  // kData: offset of the uint32_t byte count
  const char* name;       // member name, for messages and tests
  uint32_t cleared = 0;   // a number's value where a shorter form clears it
};

// A line form of an earlier version: the fields of the table up to and
// with `ends_after`, then CR LF.  The fields it lacks at positions
// [clear_from, clear_to) read as cleared (numbers as their `cleared`
// value, raw bytes and addresses as zero, texts empty); the other fields
// it lacks keep what the record held before the read.
struct ShorterForm {
  uint8_t ends_after;
  uint8_t clear_from;
  uint8_t clear_to;
};

// Width in the length formula of each non-text, non-data form (an unpadded
// 32-bit number counts 8, an unpadded 64-bit one 16).
constexpr uint32_t kFormWidth8 = 8;
constexpr uint32_t kFormWidth16 = 16;
constexpr uint32_t kFormWidth32 = 32;

constexpr uint32_t kLineBase[kLvKindCount] = {66, 318, 308, 229, 186};

// Byte size of the kind's in-memory record (0 for a kind above 4).
size_t RecordSize(uint32_t kind);

// Empty spans for a kind above 4.
std::span<const LineField> LineFields(uint32_t kind);
std::span<const LineField> TextFields(uint32_t kind);
std::span<const ShorterForm> ShorterForms(uint32_t kind);

// The lengths of a record's texts (in TextFields order) and of its data,
// measured once for the steps of a write that follow.
constexpr size_t kMaxTextFields = 16;
struct FieldLengths {
  uint32_t text[kMaxTextFields];
  uint32_t data;
};

uint32_t RecordLength(uint32_t kind, const void* record);
// RecordLength from lengths already taken (a submission's, as it filled
// the record): the kind's base, the texts and the data.
uint32_t LengthFromFields(uint32_t kind, const FieldLengths& lengths);
uint32_t MeasureRecord(uint32_t kind, const void* record, FieldLengths* lengths);
void ClampDataLength(uint32_t kind, void* record);
void StripTabs(uint32_t kind, void* record);
void StripTabs(uint32_t kind, void* record, FieldLengths* lengths);
void AppendRecordLine(std::string* out, uint32_t kind, const void* record, uint32_t length,
                      uint64_t write_time);
void AppendRecordLine(std::string* out, uint32_t kind, const void* record, uint32_t length,
                      uint64_t write_time, const FieldLengths& lengths);
size_t MaxLineLength(uint32_t kind);

// A System line straight from a host's arguments, without a record: the
// three codes, each text's bytes with its length as taken (already cut to
// its field's limit, tabs still in: the line leaves them out), and the
// data bytes with their count (at most the field's 65536).
struct SystemLine {
  uint32_t code1;
  uint32_t code2;
  uint32_t code3;
  const char* message;
  uint32_t message_length;
  const char* source_name;
  uint32_t source_length;
  const void* data;
  uint32_t data_length;
};
// The line's length field, as RecordLength gives it for the same record.
inline uint32_t SystemLineLength(const SystemLine& line) {
  return kLineBase[kLvSystem] + line.message_length + line.source_length + line.data_length;
}
// Appends the line AppendRecordLine gives for the same System record.
void AppendSystemLine(std::string* out, const SystemLine& line, uint32_t length,
                      uint64_t write_time);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LINE_FORMAT_H_
