// The locks under Csect on Windows: a critical section per section and one
// for the ordering bookkeeping, created on first need and kept for the life
// of the process.
#include "platform/win32/windows_headers.h"

#include <new>

#include "platform/platform_csect.h"

namespace lorvan::platform {

static_assert(sizeof(CRITICAL_SECTION) <= kCsectLockStorage, "CRITICAL_SECTION fits the section lock storage");
static_assert(alignof(CRITICAL_SECTION) <= 16, "CRITICAL_SECTION alignment fits the section lock storage");

namespace {
CRITICAL_SECTION* AsSection(void* storage) { return static_cast<CRITICAL_SECTION*>(storage); }

CRITICAL_SECTION g_ordering_lock;
INIT_ONCE g_ordering_lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateOrderingLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_ordering_lock);
  return TRUE;
}
}  // namespace

void CsectLockInit(void* storage) { InitializeCriticalSection(new (storage) CRITICAL_SECTION); }
void CsectLockEnter(void* storage) { EnterCriticalSection(AsSection(storage)); }
bool CsectLockTryEnter(void* storage) { return TryEnterCriticalSection(AsSection(storage)) != FALSE; }
void CsectLockLeave(void* storage) { LeaveCriticalSection(AsSection(storage)); }
void CsectLockDestroy(void* storage) { DeleteCriticalSection(AsSection(storage)); }

void OrderingLockEnter() {
  InitOnceExecuteOnce(&g_ordering_lock_once, &CreateOrderingLock, nullptr, nullptr);
  EnterCriticalSection(&g_ordering_lock);
}
void OrderingLockLeave() { LeaveCriticalSection(&g_ordering_lock); }

}  // namespace lorvan::platform
