// The record readers: a record of each kind read back by its record number,
// and the extended Security and Traffic readers whose numbering runs on past
// the file into the entries held by the dampers.
#include "logfile/log_recovery.h"
#include "logfile/record_lookup.h"
#include "logfile/written_form.h"
#include "service/clorvan.h"
#include "service/record_pool.h"

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";

// The frame shared by the five file readers: under the main lock, the live
// record `number` of `kind` is decoded from the file.  A null record buffer
// is refused with -1 before anything is read.
int32_t ReadFromFile(CLorvan& service, uint32_t kind, uint64_t number, void* out) {
  if (out == nullptr) return kLvFailed;
  CsectGuard guard(service.main_lock_, kSource, __LINE__);
  platform::File* file = service.files_[kind].get();
  if (file == nullptr) return kLvNoFile;
  if (logfile::RecoverIfSuspect(service.LogOf(kind), kind) != 0) return kLvFailed;
  return logfile::ReadRecord(file, service.headers_[kind], service.indexes_[kind], kind, number,
                             out);
}

}  // namespace

int32_t CLorvan::ReadSystemRecord(uint64_t number, SystemRecord* record) {
  return ReadFromFile(*this, kLvSystem, number, record);
}

int32_t CLorvan::ReadSecurityRecord(uint64_t number, SecurityRecord* record) {
  return ReadFromFile(*this, kLvSecurity, number, record);
}

int32_t CLorvan::ReadTrafficRecord(uint64_t number, TrafficRecord* record) {
  return ReadFromFile(*this, kLvTraffic, number, record);
}

int32_t CLorvan::ReadPacketRecord(uint64_t number, PacketRecord* record) {
  return ReadFromFile(*this, kLvPacket, number, record);
}

int32_t CLorvan::ReadAuditRecord(uint64_t number, AuditRecord* record) {
  return ReadFromFile(*this, kLvAudit, number, record);
}

namespace {

// The held entry at 1-based `position` of a damper, as it will read once
// written: a copy of it goes through the writer's line and back.
int32_t ReadHeld(CLorvan& service, uint32_t kind, damper::CEventDamper& held, uint64_t position,
                 void* out) {
  PooledRecord<uint8_t> copy(service.record_pools_[kind]);
  if (copy.get() == nullptr) return kLvFailed;
  const int32_t peeked = held.Peek(position, copy.get());
  if (peeked != 0) return peeked;
  return logfile::DecodeAsWritten(kind, copy.get(), out);
}

// The extended readers: numbers up to the file's newest record are read
// from the file, higher ones from the damper's held entries in order.  The
// count operations and the damper are asked without holding the main lock
// across the calls.
template <typename Record, typename FileRead>
int32_t ReadExtended(CLorvan& service, uint32_t kind, damper::CEventDamper& held,
                     uint64_t number, Record* record, FileRead&& read_file) {
  if (record == nullptr) return kLvFailed;
  uint64_t first = 0;
  if (service.GetFirstRecordNumber(kind, &first) != 0) return kLvFailed;
  const uint64_t count = service.GetRecordCount(kind);
  if (number < first) return kLvNotLive;
  const uint64_t newest = first + count - 1;
  const int32_t result = number > newest ? ReadHeld(service, kind, held, number - newest, record)
                                          : read_file();
  return result != 0 ? kLvFailed : kLvOk;
}

}  // namespace

int32_t CLorvan::ReadSecurityRecordEx(uint64_t number, SecurityRecord* record) {
  return ReadExtended(*this, kLvSecurity, security_damper_, number, record,
                      [&] { return ReadSecurityRecord(number, record); });
}

int32_t CLorvan::ReadTrafficRecordEx(uint64_t number, TrafficRecord* record) {
  return ReadExtended(*this, kLvTraffic, traffic_damper_, number, record,
                      [&] { return ReadTrafficRecord(number, record); });
}

}  // namespace lorvan
