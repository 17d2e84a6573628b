// A strict check of a main log file against the header and record index a
// service holds in memory, as its readers rely on them (the check of
// `lorvan check`, logfile/log_check.h, looks at the file alone).
//
// The header must name the file's kind; walking the slots from offset 72
// by their length fields (the slack after the newest) must give exactly
// the index; every slot must begin a line that decodes, lies inside the
// data area and equals, byte for byte, the line the writer makes of the
// decoded record (so the check knows the current line forms only); the
// padding after the newest record must be tabs and CR LF.
#ifndef LORVAN_TESTS_SUPPORT_STRICT_LOG_CHECK_H_
#define LORVAN_TESTS_SUPPORT_STRICT_LOG_CHECK_H_

#include <cstdint>
#include <string>

#include "logfile/log_header.h"
#include "logfile/record_index.h"

namespace lorvan::test {

// Checks the file at `path` against a header and index held in memory (a
// service's).  Empty when sound, else what is wrong.  Without
// `require_padding` the bytes after the newest record are not looked at:
// a write cut short by a crash may have left part of a line there, which
// the next write replaces.
std::string CheckLogAgainst(uint32_t kind, const std::string& path,
                            const logfile::LogHeader& header, const logfile::RecordIndex& index,
                            bool require_padding = true);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_STRICT_LOG_CHECK_H_
