// RecordPool: lock-free slots of all-zero records.
#include "service/record_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "damper/ev_damper.h"
#include "logfile/line_format.h"

namespace lorvan {
namespace {

using logfile::FieldForm;
using logfile::LineField;

constexpr size_t kTimeAndReserved = 16;  // every record begins with them

uint8_t* Member(void* record, const LineField& f) { return static_cast<uint8_t*>(record) + f.offset; }

}  // namespace

void ClearUsedBytes(uint32_t kind, void* record) {
  const auto fields = logfile::LineFields(kind);
  // The data first: its count is one of the fixed fields cleared below.
  for (const LineField& f : fields) {
    if (f.form != FieldForm::kData) continue;
    uint32_t count;
    std::memcpy(&count, static_cast<uint8_t*>(record) + f.count_offset, sizeof count);
    std::memset(Member(record, f), 0, std::min<size_t>(count, f.size));
  }
  for (const LineField& f : fields) {
    switch (f.form) {
      case FieldForm::kData:
        break;
      case FieldForm::kText: {
        char* text = reinterpret_cast<char*>(Member(record, f));
        const void* nul = std::memchr(text, '\0', f.size);
        const size_t used = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : f.size;
        std::memset(text, 0, used);
        break;
      }
      default:
        std::memset(Member(record, f), 0, f.size);  // 0 for the length and marker rows
        break;
    }
  }
  std::memset(record, 0, kTimeAndReserved);
}

RecordPool::RecordPool(uint32_t kind) : kind_(kind), size_(logfile::RecordSize(kind)) {
  for (std::atomic<void*>& slot : slots_) slot.store(nullptr, std::memory_order_relaxed);
}

RecordPool::~RecordPool() {
  for (std::atomic<void*>& slot : slots_) damper::FreeRecord(slot.exchange(nullptr));
}

void* RecordPool::Take() {
  for (std::atomic<void*>& slot : slots_) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    if (void* record = slot.exchange(nullptr, std::memory_order_acquire)) return record;
  }
  // Allocated as damper::NewRecord does, without its exception.
  void* record = ::operator new(size_, std::nothrow);
  if (record != nullptr) std::memset(record, 0, size_);
  return record;
}

void RecordPool::Give(void* record) {
  if (record == nullptr) return;
  ClearUsedBytes(kind_, record);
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
