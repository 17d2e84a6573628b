// How much of what a process wrote to its standard output its reader has
// not taken yet, when that output is a pipe: a shipper that reads the
// pipe has everything else.  A reader that keeps its place (a cursor) on
// the other side of a pipe keeps it at what was taken, so that a shipper
// stopped with lines still in the pipe gets them again.
#ifndef LORVAN_PLATFORM_OUTPUT_PIPE_H_
#define LORVAN_PLATFORM_OUTPUT_PIPE_H_

#include <cstdint>

namespace lorvan::platform {

// The bytes written to standard output that are still in its pipe (flush
// the stream first); 0 when standard output is not a pipe or the count
// cannot be had.
uint64_t StandardOutputBytesUnread();

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_OUTPUT_PIPE_H_
