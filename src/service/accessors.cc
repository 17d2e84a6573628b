// Status and settings accessors.  (stub: replaced by the accessor work)
#include "service/clorvan.h"

namespace lorvan {
uint32_t CLorvan::GetMaxLogAge(uint32_t kind) { return kind < kLvKindCount ? headers_[kind].max_age : 0; }
uint32_t CLorvan::GetMaxLogSize(uint32_t kind) { return kind < kLvKindCount ? headers_[kind].max_size : 0; }
int32_t CLorvan::GetRecordCounters(void*, uint32_t) { return -1; }
uint32_t CLorvan::GetRecordCount(uint32_t kind) {
  if (kind >= kLvKindCount) return 0;
  CsectGuard guard(main_lock_, "CLorvan", __LINE__);
  return headers_[kind].record_count;
}
int32_t CLorvan::GetFirstRecordNumber(uint32_t, uint64_t*) { return -103; }
uint64_t CLorvan::GetTotalRecordCount(uint32_t) { return 0; }
int32_t CLorvan::GetLogFileSize(uint32_t, uint32_t*) { return 0; }
int32_t CLorvan::IsLogEnabled(uint32_t) { return 1; }
int32_t CLorvan::SetLogEnabled(int32_t, uint32_t) { return -103; }
}  // namespace lorvan
