// CTraEventDamper: the hash-table damper of the Traffic log.
#include <atomic>
#include <cstring>

#include "damper/ev_damper.h"
#include "lorvan/result_codes.h"
#include "platform/platform.h"

namespace lorvan::damper {
namespace {

// Folds Traffic records by copying them into hash buckets, while order_ keeps one iterator per
// held copy in insertion order. Submit searches a single bucket; Peek and Collect walk order_, so
// both containers and record_count_ must change together under lock_. Ages are measured against
// clock_, which stands still between calls to RefreshClock, so records submitted in between get
// equal times.
constexpr char kSource[] = "EvDamper";

// The traffic compare function of the process (one log service at a time).
std::atomic<CompareFunction> g_shared_compare{nullptr};

}  // namespace

CTraEventDamper::CTraEventDamper() : CEventDamper(sizeof(TrafficRecord)) {
  CsectGuard guard(lock_, kSource, __LINE__);
  clock_ = platform::NowFileTime();
}

CTraEventDamper::~CTraEventDamper() {
  CsectGuard guard(lock_, kSource, __LINE__);
  order_.clear();
  for (Bucket& bucket : buckets_) bucket.clear();
  record_count_ = 0;
}

CompareFunction CTraEventDamper::SharedCompare() { return g_shared_compare.load(); }

uint32_t CTraEventDamper::BucketOf(const TrafficRecord& record) {
  // Alike records must agree in this sum modulo the bucket count, since a lookup never leaves its
  // bucket. Codes adding up to 1017 land in bucket 4.
  const uint32_t sum = record.code1 + record.code2 + record.code3 + record.code6;  // wraps
  return sum % kBucketCount;
}

int32_t CTraEventDamper::SetCompare(CompareFunction compare) {
  CsectGuard guard(lock_, kSource, __LINE__);
  compare_ = compare;
  g_shared_compare.store(compare);
  return 0;
}

int32_t CTraEventDamper::Submit(void*& record) {
  auto* submitted = static_cast<TrafficRecord*>(record);
  const uint32_t bucket = BucketOf(*submitted);
  CsectGuard guard(lock_, kSource, __LINE__);
  // Lookups call the process-wide compare function, which the latest
  // SetCompare of any traffic damper installed.
  const CompareFunction compare = g_shared_compare.load();
  if (compare_ != nullptr && compare != nullptr) {
    // The oldest like record of the bucket; the held record goes first.
    for (TrafficRecord& held : buckets_[bucket]) {
      if (compare(&held, submitted) == 0) continue;
      // With a window of 10 and a last time at second 100, a clock at 110.9 still folds, while 111
      // ends the search and a new copy is added.
      if ((clock_ - held.last_time) / kFileTimePerSecond <= window_) {
        ++held.repeat_count;
        held.last_time = clock_;
        return kFolded;
      }
      break;
    }
  }
  submitted->first_time = clock_;
  submitted->last_time = clock_;
  submitted->repeat_count = 1;
  Bucket& list = buckets_[bucket];
  list.push_back(*submitted);
  try {
    order_.push_back(OrderElement{bucket, std::prev(list.end())});
  } catch (...) {
    // A copy without an order_ element could never be collected, so the bucket is put back before
    // the exception goes on.
    list.pop_back();
    throw;
  }
  ++record_count_;
  return 0;
}

uint64_t CTraEventDamper::GetCount() {
  CsectGuard guard(lock_, kSource, __LINE__);
  return record_count_;
}

int32_t CTraEventDamper::Peek(uint64_t position, void* buffer) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (position == 0) return kNoSuchEntry;
  uint64_t at = 1;
  for (const OrderElement& element : order_) {
    if (at++ == position) {
      std::memcpy(buffer, &*element.position, sizeof(TrafficRecord));
      return 0;
    }
  }
  return kNoSuchEntry;
}

int32_t CTraEventDamper::Collect(TrafficRecord* records, uint32_t* count, int32_t due_only) {
  CsectGuard guard(lock_, kSource, __LINE__);
  if (output_ == nullptr) return kNotConfigured;
  const uint64_t clock_seconds = clock_ / kFileTimePerSecond;
  const uint32_t capacity = *count;
  uint32_t delivered = 0;
  for (auto it = order_.begin(); it != order_.end();) {
    const TrafficRecord& held = *it->position;
    // Records further on were inserted later: none of them is due either.
    if (due_only && clock_seconds - held.first_time / kFileTimePerSecond <= window_) break;
    if (delivered == capacity) {
      *count = delivered;
      return 0;
    }
    std::memcpy(&records[delivered++], &held, sizeof(TrafficRecord));
    buckets_[it->bucket].erase(it->position);
    --record_count_;
    it = order_.erase(it);
  }
  if (delivered == 0) return kNothingDue;
  *count = delivered;
  return kCollectedAll;
}

void CTraEventDamper::RefreshClock() {
  const uint64_t now = platform::NowFileTime();
  CsectGuard guard(lock_, kSource, __LINE__);
  clock_ = now;
}

}  // namespace lorvan::damper
