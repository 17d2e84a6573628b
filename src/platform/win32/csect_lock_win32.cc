// The ordering lock under Csect on Windows: one critical section for the
// lock-order bookkeeping, created on first need and kept for the life of
// the process.  Each section's own lock is a platform OS lock.
#include "platform/win32/windows_headers.h"

#include <new>

#include "platform/platform_csect.h"

namespace lorvan::platform {

namespace {
CRITICAL_SECTION g_ordering_lock;
INIT_ONCE g_ordering_lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateOrderingLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_ordering_lock);
  return TRUE;
}
}  // namespace

void OrderingLockEnter() {
  InitOnceExecuteOnce(&g_ordering_lock_once, &CreateOrderingLock, nullptr, nullptr);
  EnterCriticalSection(&g_ordering_lock);
}
void OrderingLockLeave() { LeaveCriticalSection(&g_ordering_lock); }

}  // namespace lorvan::platform
