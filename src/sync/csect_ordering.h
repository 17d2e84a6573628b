// The lock-order bookkeeping behind Csect: the process-wide registry of
// sections with their slots, the order matrix, the owned list of each
// thread, and the three reports written to the debug log.
//
// Everything here runs under the ordering lock, which is never held while a
// thread waits for a section.
#ifndef LORVAN_SYNC_CSECT_ORDERING_H_
#define LORVAN_SYNC_CSECT_ORDERING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "lorvan/csect.h"
#include "lorvan/outputstr.h"

namespace lorvan::sync {

// The slot of a section that has none.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

// Cell values of the order matrix: kBefore in [a][b] says a comes before b;
// kAfter in [b][a] is its mirror.
constexpr uint8_t kNoOrder = 0;
constexpr uint8_t kBefore = 1;
constexpr uint8_t kAfter = 2;

// A copy of the ordering state, taken under the ordering lock.
struct OrderingSnapshot {
  uint32_t slot_count = 0;  // n
  uint32_t stride = 0;      // s
  std::vector<uint8_t> matrix;          // stride * stride cells
  std::vector<uint32_t> registry_slots;  // in registry order
  uint8_t Cell(uint32_t a, uint32_t b) const { return matrix[static_cast<size_t>(a) * stride + b]; }
};

// The ordering state itself (csect_ordering.cc); only under the ordering lock.
namespace detail {
extern CsectLink g_registry;  // sentinel: section pointer null; sections in ascending slot order
extern uint32_t g_slot_count;  // n: highest slot ever handed out plus one
extern uint32_t g_stride;      // s: row length of the matrix, a multiple of 32
extern uint8_t* g_matrix;      // s * s cells, row after row
inline uint8_t& Cell(uint32_t a, uint32_t b) { return g_matrix[static_cast<size_t>(a) * g_stride + b]; }
}  // namespace detail

}  // namespace lorvan::sync

// Friend of Csect: the section's members are read and changed only here.
class CsectOrdering {
 public:
  static void Construct(Csect& section);
  static void Destroy(Csect& section);
  static void Enter(Csect& section, const char* file, LvULong line);
  static void Leave(Csect& section);
  static void ClearOrdering(Csect& section);

  // ---- for the library's tests ----
  static lorvan::sync::OrderingSnapshot Snapshot();
  // The next growth of the matrix fails as if there were no memory.
  static void FailNextMatrixGrowth();
  // Whether the calling thread could take the section's OS lock now (it is
  // given back at once).  Another thread's hold makes this false.
  static bool OsLockIsFree(Csect& section);
  // The slots of the sections in the calling thread's owned list, most
  // recently taken first.
  static std::vector<uint32_t> OwnedSlots();

 private:
  [[gnu::noinline]] static void CheckOrder(const Csect& section, const char* file, LvULong line,
                                          const CsectLink* owned);
  [[gnu::noinline]] static void ForgetOrders(Csect& section, const CsectLink* owned);

  // Reports (csect_report.cc), built and sent with the ordering lock held.
  static void ReportDeletingOwned(const Csect& section);
  static void ReportReleasingNotOwned(const Csect& section);
  static void ReportOrderingError(const Csect& asking, const char* file, LvULong line, const CsectLink* owned);
  static void SectionLine(outputstr& out, const Csect& section, uint32_t width, const char* file, LvULong line);
};

#endif  // LORVAN_SYNC_CSECT_ORDERING_H_
