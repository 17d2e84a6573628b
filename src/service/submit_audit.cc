// AddAuditRecord.
#include "service/clorvan.h"
#include "service/record_pool.h"
#include "service/submit_fields.h"
#include "service/text_conversion.h"

namespace lorvan {

int32_t CLorvan::AddAuditRecord(uint32_t code1, uint32_t code2, uint32_t code3, uint32_t code4,
                                const char* message, const char* name1, uint64_t value1,
                                uint64_t value2, uint64_t value3, uint32_t code5,
                                const char* name2, uint32_t code6, const char* path1,
                                uint32_t code7, const char* path2, const char* name3,
                                const char* name4, const uint64_t* value4, const char* text,
                                const char* name5, const char* name6, uint32_t code8) {
  if (switches_[3].load(std::memory_order_relaxed) == 0) return 0;

  PooledRecord<AuditRecord> record(record_pools_[kLvAudit]);
  if (record.get() == nullptr) return kLvFailed;
  AuditRecord& r = *record;
  r.code1 = code1;
  r.code2 = code2;
  r.code3 = code3;
  r.code4 = code4;
  NormalizeToUtf8Field(r.message, message);
  submit::CopyText(r.name1, name1);
  r.value1 = value1;
  r.value2 = value2;
  r.value3 = value3;
  r.code5 = code5;
  submit::CopyText(r.name2, name2);
  r.code6 = code6;
  submit::CopyText(r.path1, path1);
  r.code7 = code7;
  submit::CopyText(r.path2, path2);
  submit::CopyText(r.name3, name3);
  submit::CopyText(r.name4, name4);
  r.value4 = value4 != nullptr ? *value4 : 0;
  submit::CopyText(r.text, text);
  submit::CopyText(r.name5, name5);
  submit::CopyText(r.name6, name6);
  r.code8 = code8;
  // Counted only now: a message that cannot be converted is not counted.
  counters_[kLvAudit].fetch_add(1, std::memory_order_relaxed);

  if (OfferToEventDamper(kLvAudit, record.get())) {
    record.release();  // the damper's now
    return 0;
  }
  const int32_t result = WriteWithRetry(kLvAudit, record.get());
  FlushDamper(kLvAudit);
  return result;
}

}  // namespace lorvan
