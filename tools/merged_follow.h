// Following several main logs at once: one process, one follower and one
// file watch a log, their new records printed merged in write-time order,
// each naming its log as a listing of several logs does.
//
// A record read from one log is printed once every other log has shown
// that nothing older is still to come from it: the other log has a record
// read that is no older, or it has been read to its end by a look that
// began at least 20 ms after the record's write time (what its writer adds
// later is written later).  Records are held at most kHoldMs, though: a
// log whose newest records wait for proof that they are whole, or a
// writer's clock that lags, does not hold the others back for longer.
// Lost records are told per log, in that log's place in the stream, the
// gap line naming the file.
#ifndef LORVAN_TOOLS_MERGED_FOLLOW_H_
#define LORVAN_TOOLS_MERGED_FOLLOW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace lorvan::tool {

// The longest a record read waits for the other logs.
constexpr uint32_t kHoldMs = 100;

// Follows `paths` until SIGINT or SIGTERM, each from its newest `count`
// records (merged too).  The exit status: 0 when stopped; 2 when the output
// cannot be written.
int FollowMerged(const std::vector<std::string>& paths, const Options& options, uint64_t count);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_MERGED_FOLLOW_H_
