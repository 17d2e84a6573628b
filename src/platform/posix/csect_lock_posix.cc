// The locks under Csect on POSIX.  The ordering lock is one atomic word; a
// thread that cannot get it at once spins briefly, then sleeps on the word.
// A section's lock is a word changed only under the ordering lock; a thread
// that has to wait for a section sleeps on that word without the ordering
// lock.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define LORVAN_HAVE_SINGLE_THREADED 1
#endif

#include "platform/platform_csect.h"

namespace lorvan::platform {

static_assert(sizeof(section_lock_detail::LockWord) <= kSectionLockStorage, "section lock fits its storage");
static_assert(alignof(section_lock_detail::LockWord) <= 16, "section lock alignment fits its storage");

namespace {

uint32_t* FutexAddress(std::atomic<uint32_t>* word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "an atomic word is a plain word");
  return reinterpret_cast<uint32_t*>(word);
}

// Sleeps while *word holds `expected`, at most `timeout` when one is given.
// May return early; callers look again.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* timeout) {
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

#if !defined(LORVAN_HAVE_SINGLE_THREADED)
constexpr char kNeverAlone = 0;
#endif

}  // namespace

namespace ordering_lock_detail {
// Constant-initialised and trivially destroyed: static sections use it
// until the very end.
constinit LockWord g_lock;
#if defined(LORVAN_HAVE_SINGLE_THREADED)
const char& g_only_thread = __libc_single_threaded;
#else
const char& g_only_thread = kNeverAlone;
#endif

void WaitForLock() {
  // A short spin first: the lock is held only for bookkeeping.
  for (int spin = 0; spin < 100; ++spin) {
    uint32_t expected = 0;
    if (g_lock.state.load(std::memory_order_relaxed) == 0 &&
        g_lock.state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // The holder gives the lock back with a plain store and wakes a sleeper
  // only when it sees one registered; a wake-up lost in between costs at
  // most one time-out.
  static constexpr timespec kTimeout{0, 1000000};  // 1 ms
  for (;;) {
    g_lock.waiters.fetch_add(1, std::memory_order_seq_cst);
    uint32_t expected = 0;
    if (g_lock.state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      g_lock.waiters.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    FutexWait(&g_lock.state, 1, &kTimeout);
    g_lock.waiters.fetch_sub(1, std::memory_order_relaxed);
  }
}

void WakeWaiter() { FutexWakeOne(&g_lock.state); }
}  // namespace ordering_lock_detail

namespace section_lock_detail {
void Wake(LockWord* word) { FutexWakeOne(&word->taken); }
}  // namespace section_lock_detail

using section_lock_detail::LockWord;
using section_lock_detail::Word;

void SectionLockInit(void* storage) { new (storage) LockWord{{0}, 0, 0}; }

void SectionLockDestroy(void* storage) { Word(storage)->~LockWord(); }

void SectionLockWaitEnter(void* storage, uint64_t owner) {
  LockWord* word = Word(storage);
  while (!SectionLockTryEnter(storage, owner)) {
    // Registered under the ordering lock: the holder's Leave, which also
    // runs under it, is sure to see the waiter and wake it.
    ++word->waiters;
    OrderingLockLeave();
    FutexWait(&word->taken, 1, nullptr);
    OrderingLockEnter();
    --word->waiters;
  }
}

bool SectionLockHeldBy(void* storage, uint64_t owner) { return Word(storage)->owner == owner; }

bool SectionLockAvailableTo(void* storage, uint64_t owner) {
  LockWord* word = Word(storage);
  return word->taken.load(std::memory_order_relaxed) == 0 || word->owner == owner;
}

}  // namespace lorvan::platform
