// The locks under Csect: the process-wide ordering lock, which serialises the
// lock-order bookkeeping, and the lock inside each section.
//
// On Windows both are critical sections.  Elsewhere the section lock is a
// word of our own that changes only under the ordering lock, so that taking
// a free section or giving one back costs no atomic read-modify-write of its
// own: one uncontended Enter or Leave is one compare-and-swap in all (none
// while the process has a single thread).
#ifndef LORVAN_PLATFORM_PLATFORM_CSECT_H_
#define LORVAN_PLATFORM_PLATFORM_CSECT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace lorvan::platform {

// ---- The ordering lock --------------------------------------------------
// It exists for the whole life of the process (static sections may be
// destroyed after every other static object), is never entered recursively
// and is never held while waiting for a section.
#if defined(_WIN32)
void OrderingLockEnter();
void OrderingLockLeave();
#else
namespace ordering_lock_detail {
struct LockWord {
  std::atomic<uint32_t> state{0};    // 0 free, 1 taken
  std::atomic<uint32_t> waiters{0};  // threads asleep on state, or about to be
};
extern LockWord g_lock;
// Nonzero while the process has only one thread: nobody can take the lock
// at the same time, so a plain store takes it.
extern const char& g_only_thread;
void WaitForLock();  // contended path of OrderingLockEnter
void WakeWaiter();   // contended path of OrderingLockLeave
}  // namespace ordering_lock_detail

inline void OrderingLockEnter() {
  using ordering_lock_detail::g_lock;
  if (ordering_lock_detail::g_only_thread != 0) {
    g_lock.state.store(1, std::memory_order_relaxed);
    return;
  }
  uint32_t expected = 0;
  if (!g_lock.state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    ordering_lock_detail::WaitForLock();
  }
}

// A plain store gives the lock back.  A waiter that registers just as the
// lock goes may miss its wake-up; it sleeps with a short time-out for that.
inline void OrderingLockLeave() {
  using ordering_lock_detail::g_lock;
  g_lock.state.store(0, std::memory_order_release);
  if (g_lock.waiters.load(std::memory_order_relaxed) != 0) ordering_lock_detail::WakeWaiter();
}
#endif

// ---- Per-thread state on Windows ------------------------------------------
// The compiler's thread_local goes through emulated TLS there, whose keys
// and thread-exit destructors share a lock inside the threads library; a
// thread that ExitProcess stops while it holds that lock leaves the exiting
// thread waiting on it for ever.  The per-thread state of Csect lives in a
// fiber-local slot instead: one read of the thread's own block, no lock,
// and a callback that the system runs when the thread ends.
#if defined(_WIN32)
// The calling thread's pointer in the slot (null until it sets one).
void* ThreadSlotGet();
// Sets it.  `on_exit` runs with the pointer when the thread ends (or when
// the process ends, for the thread that ends it).  False when the slot
// cannot be had.
bool ThreadSlotSet(void* value, void (*on_exit)(void*));
#endif

// ---- The lock inside each section ---------------------------------------
// Lives in caller storage of kSectionLockStorage bytes, aligned to 16.
// `owner` names the calling thread: nonzero, and never given to two threads
// of the process.  Every call but Init and Destroy is made with the ordering
// lock held.  Recursion is the caller's business: a section is entered once
// by its holder.
constexpr size_t kSectionLockStorage = 64;

void SectionLockInit(void* storage);
void SectionLockDestroy(void* storage);
// Takes the lock, waiting as long as another thread holds it; the ordering
// lock is given back while waiting and held again on return.
void SectionLockWaitEnter(void* storage, uint64_t owner);
// Of a lock that is held: whether `owner` holds it.
bool SectionLockHeldBy(void* storage, uint64_t owner);
// Whether `owner` could take the lock now without waiting (it is free, or
// `owner` holds it).
bool SectionLockAvailableTo(void* storage, uint64_t owner);

#if defined(_WIN32)
// Takes the lock when it is free.
bool SectionLockTryEnter(void* storage, uint64_t owner);
void SectionLockLeave(void* storage);
#else
namespace section_lock_detail {
struct LockWord {
  std::atomic<uint32_t> taken;  // 1 while held; waiters sleep on it
  uint32_t waiters;             // threads waiting for the lock
  uint64_t owner;               // the holder; 0 while free
};
inline LockWord* Word(void* storage) { return std::launder(static_cast<LockWord*>(storage)); }
void Wake(LockWord* word);  // contended path of SectionLockLeave
}  // namespace section_lock_detail

// Takes the lock when it is free.
inline bool SectionLockTryEnter(void* storage, uint64_t owner) {
  section_lock_detail::LockWord* word = section_lock_detail::Word(storage);
  if (word->taken.load(std::memory_order_relaxed) != 0) return false;
  word->taken.store(1, std::memory_order_relaxed);
  word->owner = owner;
  return true;
}

inline void SectionLockLeave(void* storage) {
  section_lock_detail::LockWord* word = section_lock_detail::Word(storage);
  word->owner = 0;
  word->taken.store(0, std::memory_order_relaxed);
  if (word->waiters != 0) section_lock_detail::Wake(word);
}
#endif

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_PLATFORM_CSECT_H_
