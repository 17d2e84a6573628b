// Reusable records for the submissions: a record that is built, written
// and let go costs neither an allocation nor a pass over its whole
// capacity.
//
// A record taken from a pool is all zero.  Given back, the pool clears only
// the bytes the record uses - each text up to its NUL, the data up to its
// length, the fixed fields - which makes it all zero again because every
// record the service builds keeps that form: nothing but zeros past a
// text's NUL or past the data's length (the writer's tab removal keeps it
// too).  Pooled records are single heap objects made the way the dampers
// expect (damper::FreeRecord frees them), so one can be handed to a damper
// for keeps, and a record a damper hands back can be given to the pool.
//
// The pool keeps at most a few records (one per submitting thread that is
// building at the same moment, up to kSlots); beyond that Take allocates
// and Give frees.  Take and Give are lock-free.
#ifndef LORVAN_SERVICE_RECORD_POOL_H_
#define LORVAN_SERVICE_RECORD_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lorvan {
namespace logfile {
struct FieldLengths;
}  // namespace logfile

class RecordPool {
 public:
  static constexpr size_t kSlots = 4;

  // A pool of records of the main log kind `kind` (0-4).
  explicit RecordPool(uint32_t kind);
  ~RecordPool();
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  // An all-zero record; null when none is kept and the memory cannot be had.
  void* Take();
  // Takes `record` back (null is ignored): cleared and kept, or freed.
  // `known`, when given, holds the lengths its submission took of its
  // texts and data: they are cleared without being measured again.
  void Give(void* record, const logfile::FieldLengths* known = nullptr);

  size_t record_size() const { return size_; }

 private:
  uint32_t kind_;
  size_t size_;
  std::atomic<void*> slots_[kSlots];
};

// One pooled record, given back when the holder goes out of scope unless
// released to a new owner (a damper).
template <typename T>
class PooledRecord {
 public:
  explicit PooledRecord(RecordPool& pool) : pool_(pool), record_(static_cast<T*>(pool.Take())) {}
  ~PooledRecord() { pool_.Give(record_, known_); }
  PooledRecord(const PooledRecord&) = delete;
  PooledRecord& operator=(const PooledRecord&) = delete;

  T* get() const { return record_; }
  T& operator*() const { return *record_; }
  T* operator->() const { return record_; }
  // The lengths the record's texts and data were filled with, which the
  // pool then clears without measuring them (`known` outlives the holder).
  void set_known_lengths(const logfile::FieldLengths* known) { known_ = known; }
  // Hands the record over; the holder then owns none.
  T* release() {
    T* record = record_;
    record_ = nullptr;
    return record;
  }

 private:
  RecordPool& pool_;
  T* record_;
  const logfile::FieldLengths* known_ = nullptr;
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_RECORD_POOL_H_
