// The in-memory queue of Packet records, drained by the maintenance thread.
#ifndef LORVAN_SERVICE_PACKET_QUEUE_H_
#define LORVAN_SERVICE_PACKET_QUEUE_H_

#include <cstdint>
#include <array>
#include <list>
#include <memory>
#include <vector>

#include "lorvan/csect.h"
#include "lorvan/records.h"

namespace lorvan {

class PacketQueue {
 public:
  static constexpr uint32_t kBlockRecords = 128;
  using Block = std::array<PacketRecord, kBlockRecords>;

  PacketQueue();
  ~PacketQueue();

  // Copies the queued records out oldest first and empties the queue, all
  // under the queue lock.
  std::vector<PacketRecord> TakeAll();

  uint32_t queued_count_ = 0;
  uint32_t ring_start_ = 0;
  Csect lock_;
  std::list<std::unique_ptr<Block>> blocks_;
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_PACKET_QUEUE_H_
