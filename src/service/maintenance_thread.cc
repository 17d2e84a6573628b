// The maintenance thread.  (stub: replaced by the damper work)
#include "service/clorvan.h"
#include "service/thread_control.h"

namespace lorvan {
void CLorvan::FinalDrain() {}

void CLorvan::MaintenanceThread(void* argument) {
  auto* block = static_cast<ThreadControlBlock*>(argument);
  for (;;) {
    CLorvan* owner;
    int32_t stop;
    uint32_t sleep_ms;
    {
      CsectGuard guard(ControlLock(), "CLorvan", __LINE__);
      owner = block->owner;
      stop = block->stop;
      sleep_ms = block->sleep_interval;
    }
    if (stop) {
      owner->FinalDrain();
      CsectGuard guard(owner->main_lock_, "CLorvan", __LINE__);
      owner->exit_event_->Set();
      return;
    }
    platform::SleepMilliseconds(sleep_ms);
  }
}
}  // namespace lorvan
