// AddSystemRecord, and the write-and-retry step every record writer call
// of the service goes through.
#include "logfile/log_recovery.h"
#include "service/clorvan.h"
#include "service/record_pool.h"
#include "service/submit_fields.h"
#include "service/text_conversion.h"

namespace lorvan {
namespace {

// Writer failures that another try can cure: no open file, an index that
// cannot be followed or is out of order, a failed write.  A record too long
// for the data area (kLvNoRoom) would fail again in any file.
bool RetryCures(int32_t result) {
  return result == kLvNoFile || result == kLvRecordUnreadable || result == kLvFailed;
}

}  // namespace

int32_t CLorvan::WriteWithRetry(uint32_t kind, void* record) {
  int32_t result = WriteLogRecord(kind, record);
  if (result == 0 || recreate_ == 0 || !RetryCures(result)) return result;
  if (result == kLvNoFile) {
    // Without a file, the file may be another writer's: it is taken over
    // when that writer has ended, never cleared.  Else it is created anew.
    if (!ReopenInsteadOfClearing(kind)) ClearLog(kind);
  } else {
    // The log's records are kept: its state is read again from its file.
    // A reading that fails leaves the log suspect, and the write below
    // answers for it.
    CsectGuard guard(main_lock_, "CLorvan", __LINE__);
    (void)logfile::RecoverLog(LogOf(kind), kind);
  }
  return WriteLogRecord(kind, record);
}

int32_t CLorvan::AddSystemRecord(uint32_t code1, uint32_t code2, const char* source_name,
                                 uint32_t code3, const char* message, const void* data,
                                 int32_t data_length) {
  if (switches_[0].load(std::memory_order_relaxed) == 0) return 0;
  counters_[kLvSystem].fetch_add(1, std::memory_order_relaxed);

  PooledRecord<SystemRecord> record(record_pools_[kLvSystem]);
  if (record.get() == nullptr) return kLvFailed;
  submit::CopyText(record->source_name, source_name);
  NormalizeToUtf8Field(record->message, message);
  record->code1 = code1;
  record->code2 = code2;
  record->code3 = code3;
  record->data_length = submit::CopyData(record->data, data, data_length);
  return WriteWithRetry(kLvSystem, record.get());
}

}  // namespace lorvan
