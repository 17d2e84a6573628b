// Test seam of the maintenance thread.
#ifndef LORVAN_SERVICE_MAINTENANCE_THREAD_H_
#define LORVAN_SERVICE_MAINTENANCE_THREAD_H_

#include <cstdint>

namespace lorvan {

class CLorvan;

// Called on the maintenance thread at the end of every tick (after the
// damper drain, if any, and the packet queue flush) with the owner and the
// number of ticks since the thread started, the first tick being 1.
using TickObserver = void (*)(void* context, CLorvan* owner, uint64_t tick);

// Installs an observer (null removes it).  The observer runs with no lock
// held and may call into the service.
void SetTickObserverForTesting(TickObserver observer, void* context);

}  // namespace lorvan

#endif  // LORVAN_SERVICE_MAINTENANCE_THREAD_H_
