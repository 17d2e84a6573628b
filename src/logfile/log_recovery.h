// Bringing a main log's in-memory state in line with its file: when the
// log is opened, and when a write failed and could not be undone.
#ifndef LORVAN_LOGFILE_LOG_RECOVERY_H_
#define LORVAN_LOGFILE_LOG_RECOVERY_H_

#include <cstdint>

#include "logfile/record_writer.h"

namespace lorvan::logfile {

// Reads the header and the lines of the kind's open file and settles the
// log's header, index and cache on what they show.  First a rewrite left
// half done beside the log is finished or its scratch file removed
// (log_rewrite.h).  Then the header's own layout is taken, or the one a
// placement that got no header left (RecoverLayout).  A header line that
// cannot be read, on a file with no room for records beyond it, is
// replaced by the default header; a header that counts records of a file
// cut to its header line (a clear that got no further) becomes the empty
// log's.  A file that no reading fits is salvaged (SalvageLog): kept as
// "<path>.bad", its intact records saved into the log.  Every change
// reaches the file's header line.  0; -108 without a file; -1 when the
// file cannot be read or a write fails (the log stays suspect).  The
// caller holds the service's main lock.
[[nodiscard]] int32_t RecoverLog(LogFile log, uint32_t kind);

// RecoverLog for a log marked suspect; 0 at once for any other.
[[nodiscard]] inline int32_t RecoverIfSuspect(LogFile log, uint32_t kind) {
  return log.cache.suspect ? RecoverLog(log, kind) : 0;
}

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_RECOVERY_H_
