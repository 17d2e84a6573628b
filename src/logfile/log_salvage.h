// Rebuilding a main log whose file no reading fits: the damaged file is
// kept beside it as "<path>.bad" (replacing an older one), every intact
// record found in it goes into the log again, oldest first, and the
// diagnostic sink is told.
// docs/file-formats.md describes the copy with the other side files.
#ifndef LORVAN_LOGFILE_LOG_SALVAGE_H_
#define LORVAN_LOGFILE_LOG_SALVAGE_H_

#include <cstdint>

#include "logfile/record_writer.h"

namespace lorvan::logfile {

// Scans the kind's file from offset 72 for records: every offset where a
// record starts (RecordStart) and its whole line reads (MeasureLineAt)
// within its slot, the scan going on after the slot.  The records found
// are put in the order of their write times, and the newest that fit into
// the maximum size are kept, with the numbers that end at the header's
// last record number (`header`: the fields of a header line that could be
// read, the kind's defaults for the rest; null for none at all, and
// numbers from 1); when the newest of them is
// a line at the header's next write position, after its newest group and
// no older than any record there, it is a placement the header missed and
// the numbers end one past that; a record newer than the header's newest
// that is not at that position was written after a header the disk did
// not keep, and is not kept, as its number cannot be told.  When the
// header's newest group does not walk at all, the header's numbers hold
// only where the records found make up its log by themselves (as many as
// it counts, back to back from 72, their write times rising round the
// ring); otherwise no record is kept, as none has a number that can be
// told.  Every record keeps its
// number when what could not be read were the oldest records, as a write
// torn where a placement covers them leaves it; records older than an
// unreadable stretch in the middle move up by the records lost in it.  The file is copied to
// "<path>.bad" first, the copy made durable, and then rewritten through a
// scratch file beside it (log_rewrite.h), so that a host that dies meanwhile finds the same
// damaged log, or the rebuilt one, when it starts again.  0; -1 when the
// copy or a write fails (the log stays suspect, its file unchanged or with
// a rewrite to finish).
[[nodiscard]] // `layout_known`: the header's record count and wrap index could be read,
// so the placements it does not count can be told (above).
int32_t SalvageLog(LogFile log, uint32_t kind, const LogHeader* header,
                   bool layout_known = true);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_SALVAGE_H_
