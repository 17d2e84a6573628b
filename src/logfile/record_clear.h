// Clearing a record of one kind: only the bytes its fields use, so that a
// record that was all-zero before its fields were set is all-zero again.
// The record pool clears a record this way before it keeps it, and the
// recovery's strict reading before it decodes the next line into one.
#ifndef LORVAN_LOGFILE_RECORD_CLEAR_H_
#define LORVAN_LOGFILE_RECORD_CLEAR_H_

#include <cstdint>

namespace lorvan::logfile {

// Clears the bytes a record of `kind` uses: the time and reserved fields,
// every fixed field, each text up to its NUL and the data up to its length.
// Bytes past a text's NUL or past the data's length are left as they are.
// With `known` (the lengths the record's submission took of its texts and
// data, in the line's order), no text is measured again.
struct FieldLengths;
void ClearUsedBytes(uint32_t kind, void* record, const FieldLengths* known = nullptr);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_CLEAR_H_
