// The process-wide ordering lock under Csect, which serialises the
// lock-order bookkeeping.  The lock inside every section is a platform OS
// lock (platform.h).
#ifndef LORVAN_PLATFORM_PLATFORM_CSECT_H_
#define LORVAN_PLATFORM_PLATFORM_CSECT_H_

#include <atomic>
#include <cstddef>

namespace lorvan::platform {

// The ordering lock.  It exists for the whole life of the process (static
// sections may be destroyed after every other static object), is never
// entered recursively and is never held while waiting for a section.
#if defined(_WIN32)
void OrderingLockEnter();
void OrderingLockLeave();
#else
// Taken on every Enter and Leave of every section, so its uncontended path
// is inline: one compare-and-swap to take it, one exchange to give it back.
// State: 0 free, 1 taken, 2 taken and a thread may be waiting.
namespace ordering_lock_detail {
extern std::atomic<int> g_state;
void WaitForLock();  // contended path of OrderingLockEnter
void WakeWaiter();   // contended path of OrderingLockLeave
}  // namespace ordering_lock_detail

inline void OrderingLockEnter() {
  int expected = 0;
  if (!ordering_lock_detail::g_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    ordering_lock_detail::WaitForLock();
  }
}
inline void OrderingLockLeave() {
  if (ordering_lock_detail::g_state.exchange(0, std::memory_order_release) == 2) ordering_lock_detail::WakeWaiter();
}
#endif

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_PLATFORM_CSECT_H_
