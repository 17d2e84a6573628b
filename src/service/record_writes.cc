// WriteLogRecord and ClearLog: the service's main lock around the record
// writer of the log files.
#include "logfile/log_recovery.h"
#include "logfile/record_writer.h"
#include "platform/platform.h"
#include "service/clorvan.h"

namespace lorvan {

int32_t CLorvan::WriteLogRecord(uint32_t kind, void* record) {
  if (kind >= kLvKindCount) return kLvBadKind;
  if (record == nullptr) return kLvNullBuffer;
  uint32_t max_age = 0;
  int64_t age = 0;
  {
    CsectGuard guard(main_lock_, "CLorvan", __LINE__);
    logfile::LogFile log = LogOf(kind);
    if (logfile::RecoverIfSuspect(log, kind) != 0) return kLvFailed;
    // The write time is also "today" for the age check that follows.
    const uint64_t now = platform::NowFileTime();
    int32_t placed = logfile::PlaceRecord(log, kind, record, now);
    if (placed != 0) {
      // A failure that could not be undone is mended from the file now.  A
      // mending that fails too leaves the log suspect: the next write or
      // read tries it first, and answers kLvFailed while it fails.
      (void)logfile::RecoverIfSuspect(log, kind);
      return placed;
    }
    max_age = headers_[kind].max_age;
    if (logfile::OldestRecordAgeDays(log, now, &age) != 0) return kLvRecordUnreadable;
  }
  // A limit of 0 keeps records for ever.  The rewrite's own result does not
  // change this one: the record has been written.
  if (max_age != 0 && age >= static_cast<int64_t>(max_age)) (void)SetMaxLogAge(max_age, kind);
  return 0;
}

void CLorvan::ClearLog(uint32_t kind) {
  if (kind >= kLvKindCount) return;
  CsectGuard guard(main_lock_, "CLorvan", __LINE__);
  logfile::LogFile log = LogOf(kind);
  NoteWriterOpen(kind, logfile::RecreateLogFile(log, kind));
  // As after a failed write: a log left suspect is tried again by its next
  // write or read.
  (void)logfile::RecoverIfSuspect(log, kind);
}

}  // namespace lorvan
