// Slots, the order matrix and the owned lists of the threads.
#include "sync/csect_ordering.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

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

// Counts the changes of the matrix (and of the slot count): a thread that
// finds it where it left it knows the cells it saw are still there.
uint64_t g_matrix_version = 1;

class OrderingHold {
 public:
  OrderingHold() { platform::OrderingLockEnter(); }
  ~OrderingHold() { platform::OrderingLockLeave(); }
  OrderingHold(const OrderingHold&) = delete;
  OrderingHold& operator=(const OrderingHold&) = delete;
};

// The thread's last step of the simplest kind: a section x taken under the
// section y it holds, where nothing else is ordered with x and nothing
// before y; or the release of x that undid that step.  While the matrix
// version is the one noted, the cells are known without reading them:
//   taken: row x is a single 2 at y, mirrored by the 1 at [y][x];
//   left:  the matrix is as it was before x was taken, so taking x under y
//          again writes those two cells and nothing else.
struct OrderNote {
  uint64_t version;        // g_matrix_version after the step; 0 for none
  const Csect* section;    // x
  const CsectLink* under;  // the owner link of y
  size_t forward;          // index of [y][x] in the matrix
  size_t mirror;           // index of [x][y]
  bool taken;
};

// The calling thread's part of the bookkeeping; the owned list is set up on
// first use.  At thread exit, sections the thread still holds leave its
// list, so that nothing points into the thread's storage once it is gone.
struct ThreadState {
  CsectLink head{nullptr, nullptr, nullptr};  // owned list sentinel; next is null until set up
  uint64_t serial = 0;  // names the thread to the section locks; never reused
  OrderNote note{0, nullptr, nullptr, 0, 0, false};

  // Unlinks the sections still in the list.
  void Release() {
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

std::atomic<uint64_t> g_next_serial{1};

[[gnu::noinline]] void SetUpThread(ThreadState& state) {
  state.serial = g_next_serial.fetch_add(1, std::memory_order_relaxed);
  state.head.next = state.head.prev = &state.head;
}

#if defined(_WIN32)
// In the thread's fiber-local slot (see platform_csect.h), made on first use
// and released by the slot's callback when the thread ends.  A thread that
// holds no section then takes no lock: the thread that ends the process
// must not wait for the ordering lock, which a thread it stopped may hold.
void EndThread(void* value) {
  ThreadState* state = static_cast<ThreadState*>(value);
  if (state->head.next != &state->head) state->Release();
  delete state;
}

[[gnu::noinline]] ThreadState& SetUpThreadSlot() {
  if (ThreadState* state = new (std::nothrow) ThreadState) {
    SetUpThread(*state);
    if (platform::ThreadSlotSet(state, &EndThread)) return *state;
    delete state;
  }
  // No slot to be had: storage of the thread's own, never released.
  static constinit thread_local ThreadState t_fallback;
  if (t_fallback.head.next == nullptr) SetUpThread(t_fallback);
  return t_fallback;
}

ThreadState& Me() {
  if (void* state = platform::ThreadSlotGet()) [[likely]] return *static_cast<ThreadState*>(state);
  return SetUpThreadSlot();
}
#else
struct ThreadStateOfThread : ThreadState {
  ~ThreadStateOfThread() { Release(); }
};
constinit thread_local ThreadStateOfThread t_state;

ThreadState& Me() {
  ThreadState& state = t_state;
  if (state.head.next == nullptr) [[unlikely]] SetUpThread(state);
  return state;
}
#endif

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
  ++g_matrix_version;
  std::memset(&Cell(slot, 0), 0, g_slot_count);
  for (uint32_t k = 0; k < g_slot_count; ++k) Cell(k, slot) = kNoOrder;
}

// Cells are read eight at a time.  A cell holds 0, 1 or 2, so bit 0 of its
// byte marks a 1 and bit 1 a 2.  Rows start on 32-byte boundaries of the
// matrix and are 0 past the slot count, so whole 32-byte blocks up to n can
// be read.
static_assert(kBefore == 1 && kAfter == 2, "one bit per cell value");
constexpr uint64_t kBeforeBits = 0x0101010101010101ull;
constexpr uint64_t kAfterBits = kBeforeBits << 1;
constexpr uint32_t kBlock = 32;

uint64_t CellWord(const uint8_t* row, uint32_t k) {
  uint64_t word;
  std::memcpy(&word, row + k, sizeof word);
  return word;
}

// The bits of the first n cells of a row, folded into one word.
uint64_t RowBits(const uint8_t* row, uint32_t n) {
  uint64_t seen = 0;
  for (uint32_t k = 0; k < n; k += kBlock) {
    seen |= CellWord(row, k) | CellWord(row, k + 8) | CellWord(row, k + 16) | CellWord(row, k + 24);
  }
  return seen;
}

// Records that slot y comes before slot x, with what follows from it.  Each
// test reads the matrix as it stands at that moment.  True when the step was
// of the simplest kind (see OrderNote).
bool RecordOrder(uint32_t x, uint32_t y) {
  ++g_matrix_version;
  const uint32_t n = g_slot_count;
  const size_t stride = g_stride;
  uint8_t* const m = g_matrix;
  uint8_t* const row_x = m + x * stride;
  uint8_t* const row_y = m + y * stride;
  // Nothing follows unless a slot comes after x (a 1 in row x) or before y
  // (a 1 in column y, which is a 2 in row y: every change writes a cell and
  // its mirror together).  Neither the two cells written here nor the steps
  // below add either.
  const uint64_t in_x = RowBits(row_x, n);
  const bool follows = ((in_x & kBeforeBits) | (RowBits(row_y, n) & kAfterBits)) != 0;
  row_y[x] = kBefore;
  row_x[y] = kAfter;
  if (!follows) return in_x == 0;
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
  return false;
}

}  // namespace
}  // namespace lorvan::sync

using namespace lorvan::sync;  // NOLINT: this file implements the namespace's class

void CsectOrdering::Construct(Csect& section) {
  Me();
  section.owner_link_ = {&section, &section.owner_link_, &section.owner_link_};
  section.registry_link_ = {&section, &section.registry_link_, &section.registry_link_};
  lorvan::platform::SectionLockInit(section.os_lock_);

  OrderingHold hold;
  ++g_matrix_version;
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
  ThreadState& me = Me();
  {
    OrderingHold hold;
    const bool linked = section.owner_link_.next != &section.owner_link_;
    const bool mine = InList(&me.head, &section, &section.owner_link_);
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
    if (section.hold_count_ > 0 &&
        (mine || (!linked && lorvan::platform::SectionLockHeldBy(section.os_lock_, me.serial)))) {
      lorvan::platform::SectionLockLeave(section.os_lock_);
    }
  }
  lorvan::platform::SectionLockDestroy(section.os_lock_);
}

void CsectOrdering::Enter(Csect& section, const char* file, LvULong line) {
  ThreadState& me = Me();
  CsectLink* owned = &me.head;
  lorvan::platform::OrderingLockEnter();
  if (InList(owned, &section, &section.owner_link_)) {
    ++section.hold_count_;
    lorvan::platform::OrderingLockLeave();
    return;
  }

  if (owned->next != owned) CheckOrder(section, file, line, owned);

  // A free section is taken at once, still under the ordering lock; only a
  // section that has to be waited for is waited for without it.
  if (!lorvan::platform::SectionLockTryEnter(section.os_lock_, me.serial)) {
    lorvan::platform::SectionLockWaitEnter(section.os_lock_, me.serial);
  }
  section.hold_count_ = 1;
  InsertBefore(&section.owner_link_, owned->next);
  section.last_entry_file_ = file;
  section.last_entry_line_ = line;
  lorvan::platform::OrderingLockLeave();
}

// Enter, step 3: the order of this section after the thread's most recently
// taken one.  Kept out of line: the plain Enter stays short.
void CsectOrdering::CheckOrder(const Csect& section, const char* file, LvULong line, const CsectLink* owned) {
  OrderNote& note = Me().note;
  if (note.version == g_matrix_version && !note.taken && note.section == &section && note.under == owned->next) {
    // As before the last time: M[y][x] is 0 and nothing follows.
    g_matrix[note.forward] = kBefore;
    g_matrix[note.mirror] = kAfter;
    note.version = ++g_matrix_version;
    note.taken = true;
    return;
  }
  const Csect* latest = owned->next->section;
  if (section.slot_ == kNoSlot || latest->slot_ == kNoSlot) return;
  const uint32_t x = section.slot_;
  const uint32_t y = latest->slot_;
  const uint8_t known = Cell(y, x);
  if (known == kAfter) {
    ReportOrderingError(section, file, line, owned);
  } else if (known != kBefore && RecordOrder(x, y)) {
    note = {g_matrix_version,
            &section,
            owned->next,
            static_cast<size_t>(y) * g_stride + x,
            static_cast<size_t>(x) * g_stride + y,
            true};
  }
}

void CsectOrdering::Leave(Csect& section) {
  CsectLink* owned = &Me().head;
  OrderingHold hold;
  if (!InList(owned, &section, &section.owner_link_)) {
    ReportReleasingNotOwned(section);
    return;
  }
  if (--section.hold_count_ != 0) return;

  if (section.slot_ != kNoSlot) {
    const uint32_t x = section.slot_;
    OrderNote& note = Me().note;
    if (note.version == g_matrix_version && note.taken && note.section == &section) {
      // Row x is the single 2 at y: forgetting it leaves the matrix as it
      // was before x was taken.
      g_matrix[note.forward] = kNoOrder;
      g_matrix[note.mirror] = kNoOrder;
      note.version = ++g_matrix_version;
      note.taken = false;
    } else if (RowBits(&Cell(x, 0), g_slot_count) != 0) {
      ForgetOrders(section, owned);
    }
  }
  UnlinkSelf(&section.owner_link_);
  lorvan::platform::SectionLockLeave(section.os_lock_);
}

// Leave, last release: the orders of sections taken before this one are
// forgotten; a section taken after it and still held is reported.
void CsectOrdering::ForgetOrders(Csect& section, const CsectLink* owned) {
  ++g_matrix_version;
  const uint32_t x = section.slot_;
  const uint32_t n = g_slot_count;
  const size_t stride = g_stride;
  uint8_t* const matrix = g_matrix;
  uint8_t* const row = matrix + x * stride;
  for (uint32_t start = 0; start < n; start += 8) {
    const uint64_t word = CellWord(row, start);
    if (word == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      if ((word & kBeforeBits) == 0) {
        // Only 2s: each is one bit, in the byte of its slot.
        for (uint64_t afters = word; afters != 0; afters &= afters - 1) {
          const uint32_t k = start + static_cast<uint32_t>(std::countr_zero(afters)) / 8;
          matrix[k * stride + x] = kNoOrder;
        }
        std::memset(row + start, kNoOrder, sizeof word);
        continue;
      }
    }
    const uint32_t end = start + 8 < n ? start + 8 : n;
    for (uint32_t k = start; k < end; ++k) {
      if (row[k] == kAfter) {
        row[k] = kNoOrder;
        matrix[k * stride + x] = kNoOrder;
      }
      if (row[k] == kBefore) {
        // A section taken while this one was held is still held.
        ReportOrderingError(section, section.last_entry_file_, section.last_entry_line_, owned);
        return;
      }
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
  ThreadState& me = Me();
  OrderingHold hold;
  return lorvan::platform::SectionLockAvailableTo(section.os_lock_, me.serial);
}

std::vector<uint32_t> CsectOrdering::OwnedSlots() {
  std::vector<uint32_t> slots;
  CsectLink* owned = &Me().head;
  OrderingHold hold;
  for (CsectLink* p = owned->next; p != owned; p = p->next) slots.push_back(p->section->slot_);
  return slots;
}
