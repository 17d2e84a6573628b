// CEventDamper: the list damper of the Security and Audit logs.
#include <cstring>
#include <new>

#include "damper/ev_damper.h"
#include "debuglog/diagnostic_sink.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::damper {
namespace {

// Keeps bursts of alike records in one list, where each entry stands for a record and its repeats.
// Submit either swaps the new record into a matching entry or appends an entry, which later leaves
// through EmitDue, EmitOldest or TakeOldest. A fold changes an entry's last time without moving
// it, so sorted_ is cleared and the two oldest-first calls sort before taking the front. Emitting
// needs SetOutput first, and without SetCompare nothing folds. The list is touched under lock_,
// while enabled_ and count_ are atomics readable without it.
constexpr char kSource[] = "EvDamper";

}  // namespace

void* NewRecord(size_t size) {
  void* record = ::operator new(size);
  std::memset(record, 0, size);
  return record;
}

void FreeRecord(void* record) { ::operator delete(record); }

CEventDamper::CEventDamper(size_t record_size) : record_size_(record_size) {
  lock_.ClearOrdering();
  lock_.SetContext(kSource, __LINE__);
  CsectGuard guard(lock_, kSource, __LINE__);
  enabled_.store(0, std::memory_order_relaxed);
  sorted_ = 1;
  window_ = 0;
  hold_ = 0;
  base_file_time_ = platform::NowFileTime();
  base_tick_count_ = platform::TickCount();
  clock_ = 0;
  output_ = nullptr;
  compare_ = nullptr;
}

CEventDamper::~CEventDamper() {
  CsectGuard guard(lock_, kSource, __LINE__);
  for (DamperEntry& entry : entries_) FreeRecord(entry.record);
  entries_.clear();
  count_.store(0, std::memory_order_relaxed);
}

uint64_t CEventDamper::TickClock() const {
  // Unsigned subtraction carries across a wrap of the tick counter: base 4294967000 and now 704
  // give 1000 ms, which becomes 10000000 file-time units, one second.
  const uint32_t elapsed_ms = platform::TickCount() - base_tick_count_;  // wraps at 2^32
  return base_file_time_ + static_cast<uint64_t>(elapsed_ms) * 10000;
}

int32_t CEventDamper::SetCompare(CompareFunction compare) {
  CsectGuard guard(lock_, kSource, __LINE__);
  compare_ = compare;
  return 0;
}

int32_t CEventDamper::Submit(void*& record) {
  const uint64_t now = TickClock();
  {
    CsectGuard guard(lock_, kSource, __LINE__);
    if (compare_ != nullptr) {
      const uint64_t window = window_;
      // Newest entries first; entries quiet for longer than the window are
      // passed over without asking the host.
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if ((now - it->last_time) / kFileTimePerSecond > window) continue;
        if (compare_(record, it->record) != 1) continue;
        void* held = it->record;
        it->record = record;
        record = held;
        it->last_time = now;
        ++it->repeat_count;
        sorted_ = 0;
        return kFolded;
      }
    }
  }

  // A new entry, built outside the lock and spliced in under it.
  std::list<DamperEntry> node;
  node.push_back(DamperEntry{now, now, 1, record});
  CsectGuard guard(lock_, kSource, __LINE__);
  if (entries_.size() >= entries_.max_size()) return kFull;
  if ((entries_.size() + 1) * record_size_ > memory_limit_) return kOverMemoryLimit;
  entries_.splice(entries_.end(), node);
  count_.store(entries_.size(), std::memory_order_relaxed);
  return 0;
}

int32_t CEventDamper::EmitDue(void* buffer) {
  const uint64_t now_seconds = platform::NowFileTime() / kFileTimePerSecond;
  CsectGuard guard(lock_, kSource, __LINE__);
  auto due = entries_.begin();
  for (; due != entries_.end(); ++due) {
    if (now_seconds - due->last_time / kFileTimePerSecond > window_) break;
    if (now_seconds - due->first_time / kFileTimePerSecond > hold_) break;
  }
  if (due == entries_.end()) return kNothingDue;
  if (output_ == nullptr) return kNotConfigured;
  output_(&*due, buffer);
  FreeRecord(due->record);
  entries_.erase(due);
  count_.store(entries_.size(), std::memory_order_relaxed);
  return 0;
}

void CEventDamper::SortLocked() {
  if (sorted_) return;
  // std::list::sort is stable: equal last times keep their order.
  entries_.sort([](const DamperEntry& a, const DamperEntry& b) { return a.last_time < b.last_time; });
  sorted_ = 1;
}

int32_t CEventDamper::EmitOldest(void* buffer) {
  CsectGuard guard(lock_, kSource, __LINE__);
  SortLocked();
  if (entries_.empty()) return kNothingDue;
  if (output_ == nullptr) return kNotConfigured;
  DamperEntry& oldest = entries_.front();
  output_(&oldest, buffer);
  FreeRecord(oldest.record);
  entries_.pop_front();
  count_.store(entries_.size(), std::memory_order_relaxed);
  return 0;
}

int32_t CEventDamper::TakeOldest(DamperEntry* entry) {
  CsectGuard guard(lock_, kSource, __LINE__);
  SortLocked();
  if (entries_.empty()) return kNothingDue;
  *entry = entries_.front();
  entries_.pop_front();
  count_.store(entries_.size(), std::memory_order_relaxed);
  return 0;
}

uint64_t CEventDamper::GetCount() { return count_.load(std::memory_order_relaxed); }

int32_t CEventDamper::Peek(uint64_t position, void* buffer) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (position == 0 || position > entries_.size()) return kNoSuchEntry;
  auto it = entries_.begin();
  for (uint64_t at = 1; at < position && it != entries_.end(); ++at) ++it;
  if (it == entries_.end()) {
    diag::Report("LORVAN: Damper list is corrupted.");
    return kNoSuchEntry;
  }
  const DamperEntry copy = *it;
  if (output_ == nullptr) {
    diag::Report("LORVAN: OutputFormat is not ready.");
    return kNoSuchEntry;
  }
  output_(&copy, buffer);
  return 0;
}

int32_t CEventDamper::SetOutput(OutputFunction output) {
  CsectGuard guard(lock_, kSource, __LINE__);
  output_ = output;
  return 0;
}

int32_t CEventDamper::SetWindow(uint32_t seconds) {
  CsectGuard guard(lock_, kSource, __LINE__);
  window_ = seconds;
  return 0;
}

int32_t CEventDamper::SetHold(uint32_t seconds) {
  CsectGuard guard(lock_, kSource, __LINE__);
  hold_ = seconds;
  return 0;
}

int32_t CEventDamper::SetEnabled(uint32_t value) {
  CsectGuard guard(lock_, kSource, __LINE__);
  enabled_.store(value, std::memory_order_relaxed);
  return 0;
}

uint32_t CEventDamper::IsEnabled() { return enabled_.load(std::memory_order_relaxed); }

int32_t CEventDamper::SetMemoryLimit(uint64_t bytes) {
  CsectGuard guard(lock_, kSource, __LINE__);
  // Entries already held stay when the limit drops below them; only later calls to Submit are
  // measured against it.
  memory_limit_ = bytes;
  return 0;
}

uint64_t CEventDamper::MemoryLimit() {
  CsectGuard guard(lock_, kSource, __LINE__);
  return memory_limit_;
}

uint64_t CEventDamper::HeldMemory() {
  CsectGuard guard(lock_, kSource, __LINE__);
  return entries_.size() * record_size_;
}

}  // namespace lorvan::damper
