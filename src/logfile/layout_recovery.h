// Finding the live records of a main log from its header and its lines.
//
// The writer places a record with at most three kinds of positioned write,
// in this order: the blanking of the oldest group when it wraps a wrapped
// log, the line with its padding (one write), and the header.  A host that
// dies between any two of them leaves the header one placement behind the
// lines.  Every placement gives up records only from the oldest end, so
// the file then holds one of these:
//   - the layout the header describes (nothing of the placement written);
//   - that layout with the oldest group blanked (a wrap that got no further);
//   - the new line at the write position after the newest record, its
//     padding, and the older records it did not cover;
//   - the new line at the start of the data area (a wrap), its padding and
//     the records it did not cover;
//   - a padding line at the write position over the records a failed
//     placement had covered (its undoing, cut short before the header).
// RecoverLayout reads each of them strictly (every record must start with
// its length, a tab, sixteen digits of write time and a tab, and its slot
// must lie inside the maximum size), keeps those that fit the file, and
// settles on one: the header's own layout unless the file shows a
// placement beyond it.  The header's own layout keeps every record's
// number; a finished placement adds the next number.
#ifndef LORVAN_LOGFILE_LAYOUT_RECOVERY_H_
#define LORVAN_LOGFILE_LAYOUT_RECOVERY_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "logfile/log_header.h"
#include "logfile/record_index.h"

namespace lorvan::logfile {

// A log's state as read from its file.
struct LogLayout {
  LogHeader header;  // the header that describes the records below
  RecordIndex index;
  std::vector<RecordFacts> facts;  // one per index position
  // Nonzero where bytes a cut-short write left must become the padding
  // of the header's slack before the header is written.
  uint64_t pad_at = 0;
};

enum class LayoutFound {
  kAsHeaderSays,     // the header describes the file
  kPlacementOnDisk,  // a placement the header does not count: finished or undone
  kNone,             // no reading of the file fits its header
};

// Reads the file of a `kind` log whose header line holds `header`.
// `file_size` is the file's size in bytes.  A placement whose records,
// oldest first, step back in write time is not taken (kNone): the new
// line of a placement is newer than every record it keeps, so such a
// reading joins lines of two states of the log.  Never writes.
LayoutFound RecoverLayout(platform::File* file, uint32_t kind, const LogHeader& header,
                          uint64_t file_size, LogLayout* out);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LAYOUT_RECOVERY_H_
