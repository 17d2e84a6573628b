// The record readers.  (stub: replaced by the reader work)
#include "service/clorvan.h"

namespace lorvan {
int32_t CLorvan::ReadSystemRecord(uint64_t, SystemRecord*) { return -108; }
int32_t CLorvan::ReadSecurityRecord(uint64_t, SecurityRecord*) { return -108; }
int32_t CLorvan::ReadTrafficRecord(uint64_t, TrafficRecord*) { return -108; }
int32_t CLorvan::ReadPacketRecord(uint64_t, PacketRecord*) { return -108; }
int32_t CLorvan::ReadAuditRecord(uint64_t, AuditRecord*) { return -108; }
int32_t CLorvan::ReadSecurityRecordEx(uint64_t, SecurityRecord*) { return -1; }
int32_t CLorvan::ReadTrafficRecordEx(uint64_t, TrafficRecord*) { return -1; }
}  // namespace lorvan
