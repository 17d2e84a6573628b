// Rewriting a main log to keep only its newest records: the walks that
// choose how many to keep, and the compaction through a scratch file beside
// the log.  The caller holds the service's main lock.
#ifndef LORVAN_LOGFILE_SIZE_MANAGEMENT_H_
#define LORVAN_LOGFILE_SIZE_MANAGEMENT_H_

#include <cstdint>

#include "logfile/record_writer.h"

namespace lorvan::logfile {

// How many of the newest records fit, from offset 72, into `size` bytes.
// 0, or -101 when a record's length does not convert.
[[nodiscard]] int32_t CountKeptBySize(LogFile log, uint32_t size, uint32_t* kept);

// How many of the newest records are younger than `days` whole UTC calendar
// days on the date of `now`.  0, or -101 when a record's length or time
// does not convert or has no calendar date.
[[nodiscard]] int32_t CountKeptByAge(LogFile log, uint32_t days, uint64_t now, uint32_t* kept);

// Rewrites the log with the `kept` newest records one after another from
// offset 72, oldest first, each slot copied whole (the part of a slot past
// the end of the file as zeros), and a header with `max_size` and
// `max_age`, slack 0, record count `kept`, wrap index 0 and the last record
// number unchanged.  The rewrite goes through an image in a scratch file
// beside the log (log_rewrite.h): a host that dies at any point leaves the
// log as it was or as rewritten, never damaged or empty, and no other
// folder is written to.  A failed cut of the log is reported with
// `cut_failure_message` and the rewrite goes on.  0; -106 without a usable
// scratch file and -101 for a record that cannot be read (the log
// unchanged in both); -1 when a write to the log fails (the log is then
// suspect and is finished from the image before its next use).
[[nodiscard]] int32_t CompactLog(LogFile log, uint32_t kept, uint32_t max_size, uint32_t max_age,
                                 const char* cut_failure_message);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_SIZE_MANAGEMENT_H_
