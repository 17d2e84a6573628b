// Event dampers: fold bursts of alike records into one held entry.
//
// CEventDamper serves the Security and Audit logs; CTraEventDamper, the
// Traffic log, keeps its records in a 1013-bucket hash table instead.
//
// Record ownership: the records handed to CEventDamper::Submit are single
// heap objects made with scalar `new` (e.g. `new SecurityRecord()`, or
// NewRecord below).  A damper frees the records it holds with FreeRecord;
// the record handed back by a fold is freed by the caller the same way (or
// with `delete` of its record type).
#ifndef LORVAN_DAMPER_EV_DAMPER_H_
#define LORVAN_DAMPER_EV_DAMPER_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>

#include "lorvan/csect.h"
#include "lorvan/ilorvan.h"
#include "lorvan/records.h"

namespace lorvan::damper {

// A zero-filled heap record of `size` bytes, freed with FreeRecord.
void* NewRecord(size_t size);
void FreeRecord(void* record);

// One held event.
struct DamperEntry {
  uint64_t first_time;
  uint64_t last_time;
  uint32_t repeat_count;
  void* record;  // owned heap record of the damper's kind
};

// Fills `buffer` with the record to write for `entry`.
typedef void (*OutputFunction)(const DamperEntry* entry, void* buffer);

// What a damper answers the service.  None of these reaches the host
// unchanged: the service turns them into its own results.
constexpr int32_t kFolded = 101;          // Submit: folded into a held entry
constexpr int32_t kFull = -1;             // Submit: the entry list can grow no more
constexpr int32_t kNoSuchEntry = -1;      // Peek: no entry there, or no output function
constexpr int32_t kNotConfigured = -101;  // no output function: damping never configured
constexpr int32_t kNothingDue = -102;     // nothing due, held or delivered
constexpr int32_t kCollectedAll = 1;      // Collect: finished, with records delivered
// Submit: a new entry would take the damper past its record memory limit.
constexpr int32_t kOverMemoryLimit = -2;
constexpr uint64_t kFileTimePerSecond = 10000000;
// The record memory a CEventDamper holds at most, unless told otherwise.
constexpr uint64_t kDefaultMemoryLimit = uint64_t{32} * 1024 * 1024;

class CEventDamper {
 public:
  // record_size: bytes of the kind's record.
  explicit CEventDamper(size_t record_size);
  // Frees the held entries and their records (the owner normally empties
  // the damper first).
  ~CEventDamper();
  CEventDamper(const CEventDamper&) = delete;
  CEventDamper& operator=(const CEventDamper&) = delete;

  virtual int32_t SetCompare(CompareFunction compare);
  // 101 folded (record now holds the replaced record, which the caller
  // frees), 0 held (the damper owns the record), -1 full (caller keeps it),
  // kOverMemoryLimit: alike to no entry, and one more entry would hold more
  // record memory than the limit (caller keeps it; make room and offer it
  // again).
  [[nodiscard]] virtual int32_t Submit(void*& record);
  // Emits the first entry whose window or hold time has run out.
  // 0 emitted, -102 nothing due, -101 no output function.
  [[nodiscard]] virtual int32_t EmitDue(void* buffer);
  // Emits the entry with the oldest last time.  0 emitted, -102 empty,
  // -101 no output function.
  [[nodiscard]] virtual int32_t EmitOldest(void* buffer);
  virtual uint64_t GetCount();
  // Fills `buffer` from the entry at 1-based `position`; it stays held.
  // 0 copied, -1 no such entry or no output function.
  [[nodiscard]] virtual int32_t Peek(uint64_t position, void* buffer);

  int32_t SetOutput(OutputFunction output);
  int32_t SetWindow(uint32_t seconds);
  int32_t SetHold(uint32_t seconds);
  int32_t SetEnabled(uint32_t value);
  // The switch, read without the lock (submissions ask on every call).
  uint32_t IsEnabled();

  // Hands the entry with the oldest last time over to the caller, record
  // and all, the way EmitOldest would emit it, but without copying the
  // record: the caller owns entry->record afterwards and does what the
  // output function would (times into a Security record).  0, or -102 when
  // the damper is empty.
  [[nodiscard]] int32_t TakeOldest(DamperEntry* entry);

  // Record memory: each held entry counts the bytes of its record.
  int32_t SetMemoryLimit(uint64_t bytes);
  uint64_t MemoryLimit();
  uint64_t HeldMemory();

 protected:
  Csect lock_;
  std::atomic<uint32_t> enabled_{0};
  int32_t sorted_ = 1;
  uint32_t window_ = 0;
  uint32_t hold_ = 0;
  uint64_t base_file_time_ = 0;
  uint32_t base_tick_count_ = 0;
  uint64_t clock_ = 0;  // the traffic damper's clock
  std::list<DamperEntry> entries_;
  OutputFunction output_ = nullptr;
  CompareFunction compare_ = nullptr;
  size_t record_size_;
  uint64_t memory_limit_ = kDefaultMemoryLimit;
  // entries_.size(), kept beside it for GetCount without the lock.
  std::atomic<uint64_t> count_{0};

 private:
  // Sorts the entries by last time when a fold has disturbed the order.
  void SortLocked();

  // Base file time plus the wrapping tick difference since creation.
  uint64_t TickClock() const;
};

class CTraEventDamper : public CEventDamper {
 public:
  static constexpr uint32_t kBucketCount = 1013;

  CTraEventDamper();
  ~CTraEventDamper();

  // Stores the compare function in the damper and in the process-wide slot.
  int32_t SetCompare(CompareFunction compare) override;
  // `record` points to a TrafficRecord.  101 folded, 0 held (as a copy, with
  // its first time, last time and repeat count set); the record stays the
  // caller's either way.
  [[nodiscard]] int32_t Submit(void*& record) override;
  uint64_t GetCount() override;
  // `buffer` receives a TrafficRecord.  0 copied, -1 no such record.
  [[nodiscard]] int32_t Peek(uint64_t position, void* buffer) override;

  // Delivers up to *count records into `records` (in: capacity, out:
  // delivered), oldest insertion first; due_only delivers only records whose
  // first time is more than the window older than the clock.  0 buffer full,
  // 1 finished with records delivered, -102 nothing delivered (count
  // unchanged), -101 damping never configured.
  [[nodiscard]] int32_t Collect(TrafficRecord* records, uint32_t* count, int32_t due_only);

  // Sets the damper clock to the system time, under the damper's lock.
  void RefreshClock();

  // The compare function of the process-wide slot (last SetCompare wins).
  static CompareFunction SharedCompare();

 private:
  using Bucket = std::list<TrafficRecord>;
  struct OrderElement {
    uint32_t bucket;
    Bucket::iterator position;
  };

  static uint32_t BucketOf(const TrafficRecord& record);

  uint64_t record_count_ = 0;
  std::array<Bucket, kBucketCount> buckets_;
  std::list<OrderElement> order_;
};

}  // namespace lorvan::damper

#endif  // LORVAN_DAMPER_EV_DAMPER_H_
