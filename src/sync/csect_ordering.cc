// Slots, the order matrix and the owned lists of the threads.
#include "sync/csect_ordering.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/platform_csect.h"

namespace lorvan::sync {
namespace detail {
constinit CsectLink g_registry{nullptr, &g_registry, &g_registry};
uint32_t g_slot_count = 0;
uint32_t g_stride = 0;
uint8_t* g_matrix = nullptr;
}  // namespace detail

namespace {

using detail::Cell;
using detail::g_matrix;
using detail::g_registry;
using detail::g_slot_count;
using detail::g_stride;

std::atomic<bool> g_fail_next_growth{false};

class OrderingHold {
 public:
  OrderingHold() { platform::OrderingLockEnter(); }
  ~OrderingHold() { platform::OrderingLockLeave(); }
  OrderingHold(const OrderingHold&) = delete;
  OrderingHold& operator=(const OrderingHold&) = delete;
};

// The calling thread's owned list: a sentinel, set up on first use.  At
// thread exit, sections the thread still holds leave the list, so that
// nothing points into the thread's storage once it is gone.
struct ThreadOwnedList {
  CsectLink head{nullptr, nullptr, nullptr};
  ~ThreadOwnedList() {
    if (head.next == nullptr) return;
    OrderingHold hold;
    while (head.next != &head) {
      CsectLink* link = head.next;
      head.next = link->next;
      link->next = link->prev = link;
    }
    head.prev = &head;
  }
};
thread_local ThreadOwnedList t_owned;

CsectLink* OwnedList() {
  CsectLink* head = &t_owned.head;
  if (head->next == nullptr) head->next = head->prev = head;
  return head;
}

bool InList(const CsectLink* head, const Csect* section, const CsectLink* link) {
  if (link->next == link) return false;  // in no thread's list
  for (const CsectLink* p = head->next; p != head; p = p->next) {
    if (p->section == section) return true;
  }
  return false;
}

void InsertBefore(CsectLink* link, CsectLink* position) {
  link->next = position;
  link->prev = position->prev;
  position->prev->next = link;
  position->prev = link;
}

void UnlinkSelf(CsectLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->next = link->prev = link;
}

void ClearRowAndColumn(uint32_t slot) {
  std::memset(&Cell(slot, 0), 0, g_slot_count);
  for (uint32_t k = 0; k < g_slot_count; ++k) Cell(k, slot) = kNoOrder;
}

// Records that slot y comes before slot x, with what follows from it.  Each
// test reads the matrix as it stands at that moment.
void RecordOrder(uint32_t x, uint32_t y) {
  const uint32_t n = g_slot_count;
  const size_t stride = g_stride;
  uint8_t* const m = g_matrix;
  uint8_t* const row_x = m + x * stride;
  uint8_t* const row_y = m + y * stride;
  row_y[x] = kBefore;
  row_x[y] = kAfter;
  for (uint32_t k = 0; k < n; ++k) {
    // Every change writes a cell and its mirror together, so M[k][y] is 0
    // wherever M[y][k] is: eight slots with nothing in rows x and y are
    // skipped at once (rows start on 32-byte boundaries).
    if ((k & 7) == 0 && k + 8 <= n) {
      uint64_t in_x;
      uint64_t in_y;
      std::memcpy(&in_x, row_x + k, sizeof in_x);
      std::memcpy(&in_y, row_y + k, sizeof in_y);
      if ((in_x | in_y) == 0) {
        k += 7;
        continue;
      }
    }
    uint8_t* const row_k = m + k * stride;
    if (row_x[k] == kBefore) {
      row_y[k] = kBefore;
      row_k[y] = kAfter;
    }
    if (row_k[y] == kBefore) {
      row_k[x] = kBefore;
      row_x[k] = kAfter;
      for (uint32_t j = 0; j < n; ++j) {
        if (row_x[j] == kBefore) {
          row_k[j] = kBefore;
          m[j * stride + k] = kAfter;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lorvan::sync

using namespace lorvan::sync;  // NOLINT: this file implements the namespace's class

void CsectOrdering::Construct(Csect& section) {
  OwnedList();
  section.owner_link_ = {&section, &section.owner_link_, &section.owner_link_};
  section.registry_link_ = {&section, &section.registry_link_, &section.registry_link_};
  lorvan::platform::OsLockInit(section.os_lock_);

  OrderingHold hold;
  // The lowest free slot: the first gap in the registry, which is kept in
  // ascending slot order.
  uint32_t candidate = 0;
  for (CsectLink* p = g_registry.next; p != &g_registry; p = p->next) {
    if (candidate < p->section->slot_) {
      section.slot_ = candidate;
      InsertBefore(&section.registry_link_, p);
      ClearRowAndColumn(candidate);
      return;
    }
    candidate = p->section->slot_ + 1;
  }
  if (candidate < g_slot_count) {
    section.slot_ = candidate;
    InsertBefore(&section.registry_link_, &g_registry);
    ClearRowAndColumn(candidate);
    return;
  }
  // A slot never used before: grow the matrix in steps of 32, keeping the
  // relations already recorded.
  const uint32_t wanted = (g_slot_count + 32) & ~31u;
  if (wanted > g_stride) {
    uint8_t* grown = g_fail_next_growth.exchange(false)
                         ? nullptr
                         : new (std::nothrow) uint8_t[static_cast<size_t>(wanted) * wanted];
    if (grown == nullptr) {
      section.slot_ = kNoSlot;
      return;
    }
    std::memset(grown, 0, static_cast<size_t>(wanted) * wanted);
    for (uint32_t row = 0; row < g_slot_count; ++row) {
      std::memcpy(grown + static_cast<size_t>(row) * wanted, g_matrix + static_cast<size_t>(row) * g_stride,
                  g_slot_count);
    }
    delete[] g_matrix;
    g_matrix = grown;
    g_stride = wanted;
  }
  section.slot_ = g_slot_count++;
  InsertBefore(&section.registry_link_, &g_registry);
}

void CsectOrdering::Destroy(Csect& section) {
  CsectLink* owned = OwnedList();
  {
    OrderingHold hold;
    const bool linked = section.owner_link_.next != &section.owner_link_;
    const bool mine = InList(owned, &section, &section.owner_link_);
    if (linked) {
      ReportDeletingOwned(section);
      UnlinkSelf(&section.owner_link_);
    }
    // The slot becomes free; its row and column are cleared when it is
    // given again.
    if (section.registry_link_.next != &section.registry_link_) UnlinkSelf(&section.registry_link_);
    // Only the holder can give the OS lock back: a section held by another
    // thread is left as it is.  A held section that is in no owned list
    // (reset with ClearOrdering) is given back when this thread holds it.
    if (section.hold_count_ > 0) {
      if (mine) {
        lorvan::platform::OsLockLeave(section.os_lock_);
      } else if (!linked && lorvan::platform::OsLockTryEnter(section.os_lock_)) {
        lorvan::platform::OsLockLeave(section.os_lock_);
        lorvan::platform::OsLockLeave(section.os_lock_);
      }
    }
  }
  lorvan::platform::OsLockDestroy(section.os_lock_);
}

void CsectOrdering::Enter(Csect& section, const char* file, LvULong line) {
  CsectLink* owned = OwnedList();
  lorvan::platform::OrderingLockEnter();
  if (InList(owned, &section, &section.owner_link_)) {
    ++section.hold_count_;
    lorvan::platform::OrderingLockLeave();
    return;
  }

  CsectLink* latest = owned->next;
  if (section.slot_ != kNoSlot && latest != owned && latest->section->slot_ != kNoSlot) {
    const uint32_t x = section.slot_;
    const uint32_t y = latest->section->slot_;
    const uint8_t known = Cell(y, x);
    if (known == kAfter) {
      ReportOrderingError(section, file, line, owned);
    } else if (known != kBefore) {
      RecordOrder(x, y);
    }
  }

  // A free section is taken at once, still under the ordering lock; only a
  // section that has to be waited for is waited for without it.
  if (!lorvan::platform::OsLockTryEnter(section.os_lock_)) {
    lorvan::platform::OrderingLockLeave();
    lorvan::platform::OsLockEnter(section.os_lock_);
    lorvan::platform::OrderingLockEnter();
  }
  section.hold_count_ = 1;
  InsertBefore(&section.owner_link_, owned->next);
  section.last_entry_file_ = file;
  section.last_entry_line_ = line;
  lorvan::platform::OrderingLockLeave();
}

void CsectOrdering::Leave(Csect& section) {
  CsectLink* owned = OwnedList();
  OrderingHold hold;
  if (!InList(owned, &section, &section.owner_link_)) {
    ReportReleasingNotOwned(section);
    return;
  }
  if (--section.hold_count_ != 0) return;

  if (section.slot_ != kNoSlot) ForgetOrders(section, owned);
  UnlinkSelf(&section.owner_link_);
  lorvan::platform::OsLockLeave(section.os_lock_);
}

// Leave, last release: the orders of sections taken before this one are
// forgotten; a section taken after it and still held is reported.
void CsectOrdering::ForgetOrders(Csect& section, const CsectLink* owned) {
  const uint32_t x = section.slot_;
  const uint32_t n = g_slot_count;
  const size_t stride = g_stride;
  uint8_t* const matrix = g_matrix;
  uint8_t* const row = matrix + x * stride;
  for (uint32_t k = 0; k < n; ++k) {
    // Rows start on 32-byte boundaries of the matrix: skip empty words.
    if ((k & 7) == 0 && k + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, row + k, sizeof word);
      if (word == 0) {
        k += 7;
        continue;
      }
    }
    if (row[k] == kAfter) {
      row[k] = kNoOrder;
      matrix[k * stride + x] = kNoOrder;
    }
    if (row[k] == kBefore) {
      // A section taken while this one was held is still held.
      ReportOrderingError(section, section.last_entry_file_, section.last_entry_line_, owned);
      break;
    }
  }
}

void CsectOrdering::ClearOrdering(Csect& section) {
  OrderingHold hold;
  if (section.owner_link_.next != &section.owner_link_) {
    ReportDeletingOwned(section);
    UnlinkSelf(&section.owner_link_);
  }
  if (section.slot_ != kNoSlot) ClearRowAndColumn(section.slot_);
}

OrderingSnapshot CsectOrdering::Snapshot() {
  OrderingSnapshot snapshot;
  OrderingHold hold;
  snapshot.slot_count = g_slot_count;
  snapshot.stride = g_stride;
  if (g_matrix != nullptr) snapshot.matrix.assign(g_matrix, g_matrix + static_cast<size_t>(g_stride) * g_stride);
  for (CsectLink* p = g_registry.next; p != &g_registry; p = p->next) snapshot.registry_slots.push_back(p->section->slot_);
  return snapshot;
}

void CsectOrdering::FailNextMatrixGrowth() { g_fail_next_growth.store(true); }

bool CsectOrdering::OsLockIsFree(Csect& section) {
  if (!lorvan::platform::OsLockTryEnter(section.os_lock_)) return false;
  lorvan::platform::OsLockLeave(section.os_lock_);
  return true;
}

std::vector<uint32_t> CsectOrdering::OwnedSlots() {
  std::vector<uint32_t> slots;
  CsectLink* owned = OwnedList();
  OrderingHold hold;
  for (CsectLink* p = owned->next; p != owned; p = p->next) slots.push_back(p->section->slot_);
  return slots;
}
