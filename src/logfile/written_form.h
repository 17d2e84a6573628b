// A record as the log gives it back once the writer has written it: the
// writer's line of it decoded again.  This is how an entry that a damper
// still holds reads through the extended readers, so that it reads exactly
// as it will when it is written: data length clamped to its field, tabs
// taken out of its texts, a text without its NUL cut to its field, the
// flag 1 or 0.
#ifndef LORVAN_LOGFILE_WRITTEN_FORM_H_
#define LORVAN_LOGFILE_WRITTEN_FORM_H_

#include <cstdint>

namespace lorvan::logfile {

// Fills `out` with `record` (of `kind`) as written and read back, its
// `time` member taken as the write time; only the fields a line holds are
// written into `out`.  `record` gets what the writer does to a record (its
// data length clamped, its tabs removed).  0, or -1 when the line does not
// decode (-103 for a kind above 4).
[[nodiscard]] int32_t DecodeAsWritten(uint32_t kind, void* record, void* out);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_WRITTEN_FORM_H_
