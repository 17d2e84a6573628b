// The in-memory queue of Packet records, filled by the submitting threads
// and drained by the maintenance thread.
//
// Slots come in blocks of 128 records; slot i lives in block i / 128.  The
// queue grows while its records would still fit in the Packet log; once it
// is full, each new record overwrites the oldest, and ring_start_ names the
// slot the next one overwrites (which is also the oldest record).
#ifndef LORVAN_SERVICE_PACKET_QUEUE_H_
#define LORVAN_SERVICE_PACKET_QUEUE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lorvan/csect.h"
#include "lorvan/records.h"

namespace lorvan {

class PacketQueue {
 public:
  static constexpr uint32_t kBlockRecords = 128;
  using Block = std::array<PacketRecord, kBlockRecords>;

  // Records taken out of the queue, oldest first.
  struct Batch {
    std::unique_ptr<PacketRecord[]> records;
    uint32_t count = 0;
  };

  PacketQueue();
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // The slot the next record goes into, with lock_ held by the caller:
  // appended while queued_count_ * 2736 is below `size_limit`, else the
  // oldest record's slot.  Null when no slot can be had (a new block cannot
  // be allocated, or the queue is empty with no room).  The slot's old
  // contents are left for the caller to overwrite.
  PacketRecord* TakeSlotLocked(uint64_t size_limit);

  // Copies the queued records out oldest first and empties the queue, under
  // the queue lock.  An empty batch when nothing is queued; when the copy
  // cannot be allocated the queue is left as it was.
  Batch TakeAll();

  // Members, guarded by lock_.
  uint32_t queued_count_ = 0;
  uint32_t ring_start_ = 0;
  Csect lock_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_PACKET_QUEUE_H_
