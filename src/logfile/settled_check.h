// A file check that a writer may overtake: the check runs again while the
// file's header changes under it, and its problems count only when they
// stay the same with the header unchanged for a moment, long enough for
// a write in progress to end.  A run that finds nothing wrong is taken at
// once.
#ifndef LORVAN_LOGFILE_SETTLED_CHECK_H_
#define LORVAN_LOGFILE_SETTLED_CHECK_H_

#include <cstddef>
#include <functional>

#include "logfile/problem.h"
#include "platform/file.h"

namespace lorvan::logfile {

// Runs `check` on `file` until its answer settles, as above: `header_bytes`
// bytes from offset 0 (and the file's size) tell a change.  Gives up after
// about `budget_ms` milliseconds of a file that kept changing, with the
// last answer.
Problems CheckSettled(platform::File* file, size_t header_bytes,
                      const std::function<Problems(platform::File*)>& check, uint32_t budget_ms = 5000);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_SETTLED_CHECK_H_
