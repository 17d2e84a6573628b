// The operating-system locks under Csect: the lock inside every section and
// the process-wide ordering lock that serialises the lock-order bookkeeping.
#ifndef LORVAN_PLATFORM_PLATFORM_CSECT_H_
#define LORVAN_PLATFORM_PLATFORM_CSECT_H_

#include <cstddef>

namespace lorvan::platform {

// A recursive lock living in caller storage of kCsectLockStorage bytes,
// aligned to 16 (a critical section on Windows, a recursive pthread mutex
// elsewhere).
constexpr size_t kCsectLockStorage = 64;
void CsectLockInit(void* storage);
void CsectLockEnter(void* storage);
// Takes the lock when that needs no waiting; false otherwise.
bool CsectLockTryEnter(void* storage);
void CsectLockLeave(void* storage);
void CsectLockDestroy(void* storage);

// The ordering lock.  It exists for the whole life of the process (static
// sections may be destroyed after every other static object), is never
// entered recursively and is never held while waiting for a section.
void OrderingLockEnter();
void OrderingLockLeave();

}  // namespace lorvan::platform

#endif  // LORVAN_PLATFORM_PLATFORM_CSECT_H_
