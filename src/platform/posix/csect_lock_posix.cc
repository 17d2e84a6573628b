// The ordering lock under Csect on POSIX: a lock on one atomic word that
// waits on the word itself when contended.  Each section's own lock is a
// platform OS lock (a recursive pthread mutex).
#include "platform/platform_csect.h"

namespace lorvan::platform {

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

}  // namespace lorvan::platform
