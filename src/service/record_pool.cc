// RecordPool: lock-free slots of all-zero records.
#include "service/record_pool.h"

#include <cstring>
#include <new>

#include "lorvan/records.h"

#include "damper/ev_damper.h"
#include "logfile/line_format.h"
#include "logfile/record_clear.h"

namespace lorvan {

// Recycles records of one kind through a small array of atomic pointers: a null slot is free, any
// other holds a cleared record. Take empties a slot by exchange and Give fills one by
// compare-exchange, so a pooled record has one owner at a time.
RecordPool::RecordPool(uint32_t kind) : kind_(kind), size_(logfile::RecordSize(kind)) {
  for (std::atomic<void*>& slot : slots_) slot.store(nullptr, std::memory_order_relaxed);
}

RecordPool::~RecordPool() {
  for (std::atomic<void*>& slot : slots_) damper::FreeRecord(slot.exchange(nullptr));
}

void* RecordPool::Take() {
  for (std::atomic<void*>& slot : slots_) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    // Another thread may empty the slot after the load above, so the exchange decides. Its acquire
    // pairs with the release in Give, which makes the cleared bytes visible here.
    if (void* record = slot.exchange(nullptr, std::memory_order_acquire)) return record;
  }
  // Allocated as damper::NewRecord does, without its exception.
  void* record = ::operator new(size_, std::nothrow);
  if (record != nullptr) std::memset(record, 0, size_);
  return record;
}

void RecordPool::Give(void* record, const logfile::FieldLengths* known) {
  if (record == nullptr) return;
  logfile::ClearUsedBytes(kind_, record, known);
  for (std::atomic<void*>& slot : slots_) {
    void* empty = nullptr;
    if (slot.load(std::memory_order_relaxed) != nullptr) continue;
    if (slot.compare_exchange_strong(empty, record, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  damper::FreeRecord(record);
}

}  // namespace lorvan
