// The record writer and ClearLog.  (stub: replaced by the writer work)
#include "service/clorvan.h"

namespace lorvan {
int32_t CLorvan::WriteLogRecord(uint32_t, void*) { return -108; }

void CLorvan::ClearLog(uint32_t kind) {
  if (kind >= kLvKindCount) return;
  CsectGuard guard(main_lock_, "CLorvan", __LINE__);
  if (files_[kind] != nullptr) std::fclose(files_[kind]);
  files_[kind] = paths_[kind].empty() ? nullptr : platform::OpenShared(paths_[kind].c_str(), "w+b");
  logfile::LogHeader& h = headers_[kind];
  h.slack = h.record_count = h.wrap_index = 0;
  h.last_record_number = 0;
  h.kind = kind;
  if (files_[kind] != nullptr) logfile::WriteHeader(files_[kind], h);
  indexes_[kind].assign(1, logfile::kHeaderSize);
}
}  // namespace lorvan
