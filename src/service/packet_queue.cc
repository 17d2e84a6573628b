// The packet queue.
#include "service/packet_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";

}  // namespace

PacketQueue::PacketQueue() = default;
PacketQueue::~PacketQueue() = default;

PacketRecord* PacketQueue::TakeSlotLocked(uint64_t size_limit) {
  // A ring that has wrapped is not extended until it is drained: its newest
  // records lie before ring_start_, so a record appended after the last
  // slot would be written before them.
  const bool room = static_cast<uint64_t>(queued_count_) * sizeof(PacketRecord) < size_limit;
  if (room && ring_start_ == 0) {
    const uint32_t slot = queued_count_ % kBlockRecords;
    if (slot == 0) {
      std::unique_ptr<Block> block(new (std::nothrow) Block);
      if (block == nullptr) return nullptr;
      blocks_.push_back(std::move(block));
    }
    ++queued_count_;
    return &(*blocks_.back())[slot];
  }
  if (blocks_.empty() || queued_count_ == 0) return nullptr;
  PacketRecord* target = &(*blocks_[ring_start_ / kBlockRecords])[ring_start_ % kBlockRecords];
  if (++ring_start_ >= queued_count_) ring_start_ = 0;
  return target;
}

PacketQueue::Batch PacketQueue::TakeAll() {
  Batch batch;
  CsectGuard guard(lock_, kSource, __LINE__);
  if (queued_count_ == 0) return batch;
  batch.records.reset(new (std::nothrow) PacketRecord[queued_count_]);
  if (batch.records == nullptr) return batch;  // the records wait for the next pass
  // Oldest first: from ring_start_ to the end, then from slot 0.
  const uint32_t count = queued_count_;
  uint32_t out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = (ring_start_ + i) % count;
    batch.records[out++] = (*blocks_[slot / kBlockRecords])[slot % kBlockRecords];
  }
  batch.count = count;
  blocks_.clear();
  queued_count_ = 0;
  ring_start_ = 0;
  return batch;
}

}  // namespace lorvan
