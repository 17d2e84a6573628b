// The locks under Csect on POSIX: a recursive pthread mutex per section and
// one statically initialised mutex for the ordering bookkeeping.
#include <pthread.h>

#include <new>

#include "platform/platform_csect.h"

namespace lorvan::platform {

static_assert(sizeof(pthread_mutex_t) <= kCsectLockStorage, "pthread mutex fits the section lock storage");
static_assert(alignof(pthread_mutex_t) <= 16, "pthread mutex alignment fits the section lock storage");

namespace {
pthread_mutex_t* AsMutex(void* storage) { return static_cast<pthread_mutex_t*>(storage); }

// Never destroyed: static sections use it until the very end.
pthread_mutex_t g_ordering_lock = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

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

void OrderingLockEnter() { pthread_mutex_lock(&g_ordering_lock); }
void OrderingLockLeave() { pthread_mutex_unlock(&g_ordering_lock); }

}  // namespace lorvan::platform
