// Finding a live record by its record number and decoding it from the file.
// These are the readers' file-side steps; the caller serialises access to
// the file (the service holds its main lock, a read-only viewer owns its
// file).
#ifndef LORVAN_LOGFILE_RECORD_LOOKUP_H_
#define LORVAN_LOGFILE_RECORD_LOOKUP_H_

#include <cstdint>

#include "platform/file.h"

#include "logfile/log_header.h"
#include "logfile/record_index.h"

namespace lorvan::logfile {

// The index position of the live record `number` (low 32 bits, modulo
// 2^32).  False when the number is not live.
bool RecordPosition(const LogHeader& header, uint64_t number, uint32_t* position);

// Decodes the line at `offset` into the kind's record structure.  0; -1
// when its fixed-format parts do not convert; -104 when the file cannot be
// positioned there; -103 for a kind above 4.
[[nodiscard]] int32_t DecodeRecordAt(platform::File* file, uint32_t offset, uint32_t kind,
                                     void* record);

// The length of the record line at `offset` whose slot is `slot` bytes:
// the kind's parser accepts the line without reading past the slot, and a
// CR LF right after its last field ends it inside the slot.  `scratch` is
// a buffer of the kind's record (RecordSize(kind) bytes), overwritten.
// False for a line that is damaged, cut short or not of this kind.
bool MeasureLineAt(platform::File* file, uint32_t offset, uint32_t slot, uint32_t kind, void* scratch,
                   uint32_t* line_length);

// The same for the file's bytes from `offset` on, already read: `size` of
// them at `bytes` (fewer than `slot` only where the file ends).
bool MeasureLineIn(const unsigned char* bytes, size_t size, uint32_t offset, uint32_t slot,
                   uint32_t kind, void* scratch, uint32_t* line_length);

// The live record `number` of a log into `record`: position, then decode.
// 0; -104 for a number that is not live (-107 for a Packet log), or when
// the index has no such position or the file cannot be positioned; -1 for
// a line that does not convert.
[[nodiscard]] int32_t ReadRecord(platform::File* file, const LogHeader& header,
                                 const RecordIndex& index, uint32_t kind, uint64_t number,
                                 void* record);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_LOOKUP_H_
