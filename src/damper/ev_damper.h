// Event dampers: fold bursts of alike records into one held entry.
//
// CEventDamper serves the Security and Audit logs; CTraEventDamper, the
// Traffic log, keeps its records in a 1013-bucket hash table instead.
#ifndef LORVAN_DAMPER_EV_DAMPER_H_
#define LORVAN_DAMPER_EV_DAMPER_H_

#include <cstdint>
#include <list>
#include <vector>

#include "lorvan/csect.h"
#include "lorvan/ilorvan.h"

namespace lorvan::damper {

// One held event.
struct DamperEntry {
  uint64_t first_time;
  uint64_t last_time;
  uint32_t repeat_count;
  void* record;  // owned heap record of the damper's kind
};

// Fills `buffer` with the record to write for `entry`.
typedef void (*OutputFunction)(const DamperEntry* entry, void* buffer);

constexpr int32_t kFolded = 101;

class CEventDamper {
 public:
  // record_size: bytes of the kind's record (frees and copies use it).
  explicit CEventDamper(size_t record_size);
  ~CEventDamper();  // frees every held record
  CEventDamper(const CEventDamper&) = delete;
  CEventDamper& operator=(const CEventDamper&) = delete;

  virtual int32_t SetCompare(CompareFunction compare);
  // 101 folded (record now holds the replaced record, which the caller
  // frees), 0 held (the damper owns the record), -1 full (caller keeps it).
  virtual int32_t Submit(void*& record);
  virtual int32_t EmitDue(void* buffer);
  virtual int32_t EmitOldest(void* buffer);
  virtual uint64_t GetCount();
  virtual int32_t Peek(uint64_t position, void* buffer);

  int32_t SetOutput(OutputFunction output);
  int32_t SetWindow(uint32_t seconds);
  int32_t SetHold(uint32_t seconds);
  int32_t SetEnabled(uint32_t value);
  uint32_t IsEnabled();

 protected:
  Csect lock_;
  uint32_t enabled_ = 0;
  int32_t sorted_ = 1;
  uint32_t window_ = 0;
  uint32_t hold_ = 0;
  uint64_t base_file_time_ = 0;
  uint32_t base_tick_count_ = 0;
  uint64_t clock_ = 0;
  std::list<DamperEntry> entries_;
  OutputFunction output_ = nullptr;
  CompareFunction compare_ = nullptr;
  size_t record_size_;
};

class CTraEventDamper : public CEventDamper {
 public:
  static constexpr uint32_t kBucketCount = 1013;

  CTraEventDamper();
  ~CTraEventDamper();

  int32_t SetCompare(CompareFunction compare) override;
  // 101 folded, 0 held; the record stays the caller's either way.
  int32_t Submit(void*& record) override;
  uint64_t GetCount() override;
  int32_t Peek(uint64_t position, void* buffer) override;

  // Delivers up to *count records into `records` (in: capacity, out:
  // delivered).  0 buffer full, 1 finished with records delivered,
  // -102 nothing delivered, -101 damping never configured.
  int32_t Collect(TrafficRecord* records, uint32_t* count, int32_t due_only);

  // Sets the damper clock to the system time, under the damper's lock.
  void RefreshClock();

 private:
  // Filled in with the damper: the bucket table and the order list.
};

}  // namespace lorvan::damper

#endif  // LORVAN_DAMPER_EV_DAMPER_H_
