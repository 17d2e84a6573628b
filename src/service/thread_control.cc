#include "service/thread_control.h"

namespace lorvan {

ThreadControlBlock& ControlBlock() {
  static ThreadControlBlock block{};
  return block;
}

Csect& ControlLock() {
  // Created on first use (at the latest by the service's constructor) and
  // destroyed at unload.
  static Csect lock;
  return lock;
}

void SetPauseFlag(int32_t value) {
  CsectGuard guard(ControlLock(), "thread_control", __LINE__);
  ControlBlock().pause = value;
}

}  // namespace lorvan
