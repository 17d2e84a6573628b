// The maintenance thread: flushes the packet queue on every tick, drains
// the dampers on every 51st tick unless paused, syncs the logs written
// since the last sync once the sync interval has passed (sync_policy.h),
// and writes out everything still held when the service stops.
#include "service/maintenance_thread.h"

#include <atomic>
#include <memory>

#include "service/clorvan.h"
#include "service/thread_control.h"

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";
constexpr uint32_t kDrainTicks = 50;  // the drain runs when the counter passes this
constexpr uint32_t kBatch = 4;

struct TickSeam {
  std::atomic<TickObserver> observer{nullptr};
  std::atomic<void*> context{nullptr};
};

TickSeam& Seam() {
  static TickSeam seam;
  return seam;
}

// The thread's working buffers for the periodic drain, allocated once.
struct DrainBuffers {
  SecurityRecord security;
  AuditRecord audit;
  TrafficRecord traffic[kBatch];
};

struct ControlCopy {
  CLorvan* owner;
  int32_t stop;
  int32_t pause;
  uint32_t sleep_interval;
};

ControlCopy CopyControlBlock(ThreadControlBlock& block) {
  CsectGuard guard(block.lock, kSource, __LINE__);
  return ControlCopy{block.owner, block.stop, block.pause, block.sleep_interval};
}

// Takes entries out of a Security or Audit damper while it holds any: the
// due ones while damping is on, else oldest last time first.
void DrainEventDamper(CLorvan* owner, damper::CEventDamper& source, uint32_t kind, void* buffer) {
  while (source.GetCount() != 0) {
    const int32_t taken = source.IsEnabled() ? source.EmitDue(buffer) : source.EmitOldest(buffer);
    if (taken != 0) break;
    owner->WriteHeldRecord(kind, buffer);
  }
}

// Collects Traffic records in batches and writes them in batch order.
void DrainTraffic(CLorvan* owner, int32_t due_only, TrafficRecord* batch) {
  for (;;) {
    uint32_t count = kBatch;
    const int32_t result = owner->traffic_damper_.Collect(batch, &count, due_only);
    if (result != 0 && result != 1) break;
    for (uint32_t i = 0; i < count; ++i) owner->WriteHeldRecord(kLvTraffic, &batch[i]);
  }
}

void PeriodicDrain(CLorvan* owner, DrainBuffers& buffers) {
  DrainEventDamper(owner, owner->security_damper_, kLvSecurity, &buffers.security);
  DrainEventDamper(owner, owner->audit_damper_, kLvAudit, &buffers.audit);
  const int32_t on = owner->traffic_damper_.IsEnabled() != 0;
  if (on) owner->traffic_damper_.RefreshClock();
  DrainTraffic(owner, /*due_only=*/on, buffers.traffic);
}

}  // namespace

void SetTickObserverForTesting(TickObserver observer, void* context) {
  Seam().context.store(context);
  Seam().observer.store(observer);
}

void CLorvan::FinalDrain() {
  FlushDamper(kLvSecurity);
  FlushDamper(kLvAudit);
  FlushDamper(kLvTraffic);
  FlushPacketQueue();
}

void CLorvan::MaintenanceThread(void* argument) {
  // The block belongs to the service it names; it is read for the last time
  // before the final drain, which ends with the service's exit event.
  ThreadControlBlock& block = *static_cast<ThreadControlBlock*>(argument);
  std::unique_ptr<DrainBuffers> buffers(new DrainBuffers);

  ControlCopy control = CopyControlBlock(block);
  SyncTimer sync_timer(control.owner != nullptr ? control.owner->sync_settings_.interval_ms : 0,
                       platform::TickCount());
  uint32_t tick = 0;
  uint64_t ticks_run = 0;
  while (!control.stop && control.owner != nullptr) {
    ++ticks_run;
    if (++tick > kDrainTicks) {
      tick = 0;
      if (!control.pause) PeriodicDrain(control.owner, *buffers);
    }
    control.owner->FlushPacketQueue();
    if (sync_timer.Due(platform::TickCount())) control.owner->SyncWrittenLogs();
    if (TickObserver observer = Seam().observer.load()) {
      observer(Seam().context.load(), control.owner, ticks_run);
    }
    control = CopyControlBlock(block);
    platform::SleepMilliseconds(control.sleep_interval);
  }

  CLorvan* owner = control.owner;
  if (owner == nullptr) return;
  buffers.reset();
  owner->FinalDrain();
  CsectGuard guard(owner->main_lock_, kSource, __LINE__);
  owner->exit_event_->Set();
}

}  // namespace lorvan
