// The process-wide block the maintenance thread reads on every tick, and
// the control lock that guards it.  The control lock is always taken alone.
#ifndef LORVAN_SERVICE_THREAD_CONTROL_H_
#define LORVAN_SERVICE_THREAD_CONTROL_H_

#include <cstdint>

#include "lorvan/csect.h"

namespace lorvan {

class CLorvan;

struct ThreadControlBlock {
  int32_t stop;
  int32_t pause;           // nonzero: skip the periodic damper drain
  uint32_t sleep_interval;  // milliseconds per tick
  CLorvan* owner;
};

ThreadControlBlock& ControlBlock();
Csect& ControlLock();

// Raises or lowers the pause flag under the control lock.
void SetPauseFlag(int32_t value);

}  // namespace lorvan

#endif  // LORVAN_SERVICE_THREAD_CONTROL_H_
