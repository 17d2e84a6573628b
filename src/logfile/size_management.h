// Rewriting a main log to keep only its newest records: the walks that
// choose how many to keep, and the compaction through a scratch file.  The
// caller holds the service's main lock.
#ifndef LORVAN_LOGFILE_SIZE_MANAGEMENT_H_
#define LORVAN_LOGFILE_SIZE_MANAGEMENT_H_

#include <cstdint>

#include "logfile/record_writer.h"

namespace lorvan::logfile {

// How many of the newest records fit, from offset 72, into `size` bytes.
// 0, or -101 when a record's length does not convert.
int32_t CountKeptBySize(LogFile log, uint32_t size, uint32_t* kept);

// How many of the newest records are younger than `days` whole UTC calendar
// days on the date of `now`.  0, or -101 when a record's length or time
// does not convert or has no calendar date.
int32_t CountKeptByAge(LogFile log, uint32_t days, uint64_t now, uint32_t* kept);

// Rewrites the file with the `kept` newest records one after another from
// offset 72, oldest first, each slot copied whole (the part of a slot past
// the end of the file as zeros); then slack 0, record count `kept`, wrap
// index 0 and a rebuilt index.  The file is cut only once every kept byte
// is in the scratch file.  A failed cut is reported with
// `cut_failure_message` and the rewrite goes on.  The header line is left
// to the caller.  0; -106 without a usable scratch file and -101 for a
// record that cannot be read (the log unchanged in both); -1 when the copy
// back fails.
int32_t CompactLog(LogFile log, uint32_t kept, const char* cut_failure_message);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_SIZE_MANAGEMENT_H_
