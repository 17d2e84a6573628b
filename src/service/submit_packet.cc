// The two Packet submissions, which only queue their record, and the drain
// of the packet queue into the Packet log.
#include "service/clorvan.h"
#include "service/submit_fields.h"

namespace lorvan {
namespace {

// Queues packet records in memory and writes them to the log later. The shorter submission
// forwards to AddPacketRecordV2, which fills a queue slot in place under the queue lock.
// FlushPacketQueue takes the queued records as a batch and writes them one by one, so a submission
// returns before its record reaches the log and cannot report a write failure.
constexpr char kSource[] = "CLorvan";
constexpr uint32_t kFamilyInet = 2;
constexpr size_t kPacketNameBytes = 32;  // of the 65-byte field

}  // namespace

int32_t CLorvan::AddPacketRecordV2(uint32_t code1, uint32_t code2, uint32_t code3,
                                   const char* name, uint32_t code4, uint32_t code5,
                                   uint32_t code6, const char* path, const char* text,
                                   const uint8_t* value, const void* data, int32_t data_length,
                                   uint32_t code7, uint32_t code8, uint32_t family1,
                                   const uint8_t* address1, uint32_t family2,
                                   const uint8_t* address2) {
  const uint64_t size_limit = GetMaxLogSize(kLvPacket);
  CsectGuard guard(packet_queue_.lock_, kSource, __LINE__);
  PacketRecord* slot = packet_queue_.TakeSlotLocked(size_limit);
  if (slot == nullptr) return kLvNoSlot;
  counters_[kLvPacket].fetch_add(1, std::memory_order_relaxed);

  PacketRecord& r = *slot;
  std::memset(&r, 0, sizeof r);
  r.code1 = code1;
  r.code2 = code2;
  r.code3 = code3;
  submit::CopyText(r.name, kPacketNameBytes + 1, name);
  r.code4 = code4;
  r.code5 = code5;
  r.code6 = code6;
  submit::CopyText(r.path, path);
  submit::CopyText(r.text, text);
  submit::CopyValue16(r.value, value);
  r.data_length = submit::CopyData(r.data, data, data_length);
  r.code7 = code7;
  r.code8 = code8;
  r.family1 = family1;
  submit::CopyValue16(r.address1, address1);
  r.family2 = family2;
  submit::CopyValue16(r.address2, address2);
  return 0;
}

// Supplies the same family for both ends and null addresses, which AddPacketRecordV2 stores as
// sixteen zero bytes each.
int32_t CLorvan::AddPacketRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                 const char* name, uint32_t code4, uint32_t code5, uint32_t code6,
                                 const char* path, const char* text, const uint8_t* value,
                                 const void* data, int32_t data_length, uint32_t code7,
                                 uint32_t code8) {
  ILorvan* self = this;
  return self->AddPacketRecordV2(code1, code2, code3, name, code4, code5, code6, path, text,
                                 value, data, data_length, code7, code8, kFamilyInet,
                                 /*address1=*/nullptr, kFamilyInet, /*address2=*/nullptr);
}

void CLorvan::FlushPacketQueue() {
  // Copied out under the queue lock; written after it has been left.
  PacketQueue::Batch batch = packet_queue_.TakeAll();
  for (uint32_t i = 0; i < batch.count; ++i) WriteHeldRecord(kLvPacket, &batch.records[i]);
}

}  // namespace lorvan
