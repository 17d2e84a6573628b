// The integrity check of a main log file: header line, record index, slots,
// every record line and the padding line, each problem with its offset.
//
// The check reads only (a read-only open is enough) and decodes every
// line by the readers' own rules (record_parse.h): a line passes when it
// is what the writer writes, in the current line form or in one of the
// shorter forms of earlier versions, inside its slot.  A file that a service is
// writing at the same moment may show a write in progress as a problem;
// CheckLogWhileWritten checks again until the answer settles.
#ifndef LORVAN_LOGFILE_LOG_CHECK_H_
#define LORVAN_LOGFILE_LOG_CHECK_H_

#include <string>

#include "logfile/problem.h"
#include "platform/file.h"

namespace lorvan::logfile {

// Every problem of the main log open in `file`; empty when it is sound.
Problems CheckLog(platform::File* file);

// CheckLog for a file a service may be writing: taken again until the
// answer settles (settled_check.h), so that a write in progress is not
// taken for damage.
Problems CheckLogWhileWritten(platform::File* file);

// Opens `path` read-only and shared and checks it.  A file that cannot be
// opened gives a single problem at offset 0.
Problems CheckLogFile(const std::string& path);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_LOG_CHECK_H_
