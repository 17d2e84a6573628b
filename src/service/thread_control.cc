/*
 * Sets a block's pause value while holding that block's lock.
 */
#include "service/thread_control.h"

namespace lorvan {

void SetPauseFlag(ThreadControlBlock& block, int32_t value) {
  CsectGuard guard(block.lock, "thread_control", __LINE__);
  block.pause = value;
}

}  // namespace lorvan
