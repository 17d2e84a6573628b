// Ending a long-running command cleanly on SIGINT or SIGTERM (Ctrl+C or
// Ctrl+Break on Windows).
#ifndef LORVAN_TOOLS_STOP_SIGNAL_H_
#define LORVAN_TOOLS_STOP_SIGNAL_H_

#include <cstdint>

namespace lorvan::tool {

// From now on SIGINT and SIGTERM only ask the command to stop.
void CatchStopSignals();

// True once a stop signal has arrived.
bool StopRequested();

// Sleeps for about `ms` milliseconds, waking early when a stop signal
// arrives.  False when it did.
bool SleepUnlessStopped(uint32_t ms);

}  // namespace lorvan::tool

#endif  // LORVAN_TOOLS_STOP_SIGNAL_H_
