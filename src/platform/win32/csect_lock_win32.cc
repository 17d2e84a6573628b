// The locks under Csect on Windows: one critical section for the lock-order
// bookkeeping, created on first need and kept for the life of the process,
// and a critical section inside each section.
#include "platform/win32/windows_headers.h"

#include <new>

#include "platform/platform_csect.h"

namespace lorvan::platform {

static_assert(sizeof(CRITICAL_SECTION) <= kSectionLockStorage, "CRITICAL_SECTION fits the section lock storage");
static_assert(alignof(CRITICAL_SECTION) <= 16, "CRITICAL_SECTION alignment fits the section lock storage");

namespace {
CRITICAL_SECTION g_ordering_lock;
INIT_ONCE g_ordering_lock_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK CreateOrderingLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_ordering_lock);
  return TRUE;
}

CRITICAL_SECTION* AsSection(void* storage) { return std::launder(static_cast<CRITICAL_SECTION*>(storage)); }
}  // namespace

void OrderingLockEnter() {
  InitOnceExecuteOnce(&g_ordering_lock_once, &CreateOrderingLock, nullptr, nullptr);
  EnterCriticalSection(&g_ordering_lock);
}
void OrderingLockLeave() { LeaveCriticalSection(&g_ordering_lock); }

// The critical section knows its holder itself: `owner` is not needed.
void SectionLockInit(void* storage) { InitializeCriticalSection(new (storage) CRITICAL_SECTION); }
void SectionLockDestroy(void* storage) { DeleteCriticalSection(AsSection(storage)); }

bool SectionLockTryEnter(void* storage, uint64_t) { return TryEnterCriticalSection(AsSection(storage)) != FALSE; }

void SectionLockWaitEnter(void* storage, uint64_t) {
  OrderingLockLeave();
  EnterCriticalSection(AsSection(storage));
  OrderingLockEnter();
}

void SectionLockLeave(void* storage) { LeaveCriticalSection(AsSection(storage)); }

// A critical section is entered again by its holder without waiting: of a
// held section, only the holder gets it.
bool SectionLockHeldBy(void* storage, uint64_t owner) { return SectionLockAvailableTo(storage, owner); }

bool SectionLockAvailableTo(void* storage, uint64_t) {
  if (TryEnterCriticalSection(AsSection(storage)) == FALSE) return false;
  LeaveCriticalSection(AsSection(storage));
  return true;
}

}  // namespace lorvan::platform
