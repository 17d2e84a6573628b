// Internal view of the debug log, for the library's tests.
#ifndef LORVAN_DEBUGLOG_DEBUG_LOG_H_
#define LORVAN_DEBUGLOG_DEBUG_LOG_H_

#include <cstdint>

namespace lorvan::debuglog {

// Memory counted for the messages now queued.
int32_t QueuedBytesForTesting();

// Takes the writer mutex from the calling thread, so that the writer thread
// stops before its next pass; the release lets it go on.  Only while the log
// is running.
void HoldWriterForTesting();
void ReleaseWriterForTesting();

// Receives what would go to the debugger output while set (null restores
// the debugger output).
using EchoHook = void (*)(const char* text);
void SetEchoHookForTesting(EchoHook hook);

}  // namespace lorvan::debuglog

#endif  // LORVAN_DEBUGLOG_DEBUG_LOG_H_
