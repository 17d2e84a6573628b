// The block a service's maintenance thread reads on every tick, and the
// control lock that guards it.  Every service owns one block and starts one
// thread on it, so that services living side by side in one process never
// steer each other's threads.  The control lock is always taken alone.
#ifndef LORVAN_SERVICE_THREAD_CONTROL_H_
#define LORVAN_SERVICE_THREAD_CONTROL_H_

#include <cstdint>

#include "lorvan/csect.h"

namespace lorvan {

class CLorvan;

struct ThreadControlBlock {
  Csect lock;  // the control lock
  int32_t stop = 0;
  int32_t pause = 0;           // nonzero: skip the periodic damper drain
  uint32_t sleep_interval = 0;  // milliseconds per tick
  CLorvan* owner = nullptr;
};

// Raises or lowers the block's pause flag under its control lock.
void SetPauseFlag(ThreadControlBlock& block, int32_t value);

}  // namespace lorvan

#endif  // LORVAN_SERVICE_THREAD_CONTROL_H_
