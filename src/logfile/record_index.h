// The record index: the file offset of every live record, in file order.
#ifndef LORVAN_LOGFILE_RECORD_INDEX_H_
#define LORVAN_LOGFILE_RECORD_INDEX_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "logfile/log_header.h"

namespace lorvan::logfile {

using RecordIndex = std::vector<uint32_t>;

// Rebuilds the index from the record lengths in the file.  Position 0 is
// always 72.  Returns 0, -101 when a length does not convert, -108 without
// a file.
int32_t BuildRecordIndex(std::FILE* file, const LogHeader& header, RecordIndex* index);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_RECORD_INDEX_H_
