// The clock seam, the same on every build: the clock in use is the one a
// test has set, or else the platform's own (RealClock, in posix/ and
// win32/).
#include <atomic>

#include "platform/platform.h"

namespace lorvan::platform {
namespace {

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock* CurrentClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock : RealClock();
}

void SetClockForTesting(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace lorvan::platform
