// The locks under Csect on POSIX: a recursive pthread mutex per section and,
// for the ordering bookkeeping, a lock on one atomic word that waits on the
// word itself when contended.
#include <pthread.h>

#include <new>

#include "platform/platform_csect.h"

namespace lorvan::platform {

static_assert(sizeof(pthread_mutex_t) <= kCsectLockStorage, "pthread mutex fits the section lock storage");
static_assert(alignof(pthread_mutex_t) <= 16, "pthread mutex alignment fits the section lock storage");

namespace {
pthread_mutex_t* AsMutex(void* storage) { return static_cast<pthread_mutex_t*>(storage); }
}  // namespace

namespace ordering_lock_detail {
// Constant-initialised and trivially destroyed: static sections use it
// until the very end.
constinit std::atomic<int> g_state{0};

void WaitForLock() {
  // A short spin first: the lock is held only for bookkeeping.
  for (int spin = 0; spin < 100; ++spin) {
    int expected = 0;
    if (g_state.load(std::memory_order_relaxed) == 0 &&
        g_state.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Mark the lock contended and sleep until it is given back.
  while (g_state.exchange(2, std::memory_order_acquire) != 0) g_state.wait(2, std::memory_order_relaxed);
}

void WakeWaiter() { g_state.notify_one(); }
}  // namespace ordering_lock_detail

void CsectLockInit(void* storage) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t* mutex = new (storage) pthread_mutex_t;
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void CsectLockEnter(void* storage) { pthread_mutex_lock(AsMutex(storage)); }
bool CsectLockTryEnter(void* storage) { return pthread_mutex_trylock(AsMutex(storage)) == 0; }
void CsectLockLeave(void* storage) { pthread_mutex_unlock(AsMutex(storage)); }
void CsectLockDestroy(void* storage) { pthread_mutex_destroy(AsMutex(storage)); }


}  // namespace lorvan::platform
