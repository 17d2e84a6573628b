// WriteLogRecord and ClearLog: the service's main lock around the record
// writer of the log files.
#include "logfile/log_recovery.h"
#include "logfile/record_writer.h"
#include "platform/platform.h"
#include "service/clorvan.h"
#include "service/thread_control.h"

namespace lorvan {

template <typename Place>
int32_t CLorvan::PlaceAndAge(uint32_t kind, Place place, bool* written) {
  bool cut = false;
  {
    CsectGuard guard(main_lock_, "CLorvan", __LINE__);
    logfile::LogFile log = LogOf(kind);
    if (logfile::RecoverIfSuspect(log, kind) != 0) return kLvFailed;
    // The write time is also "today" for the age check that follows.
    const uint64_t now = platform::NowFileTime();
    int32_t placed = place(log, now);
    if (placed != 0) {
      // A failure that could not be undone is mended from the file now.  A
      // mending that fails too leaves the log suspect: the next write or
      // read tries it first, and answers kLvFailed while it fails.
      (void)logfile::RecoverIfSuspect(log, kind);
      return placed;
    }
    if (written != nullptr) *written = true;
    // A kind the host wants durable at once is synced before the call
    // returns.  A sync that fails leaves the record written, and the kind
    // marked for the next periodic sync.
    if (sync_settings_.SyncsEachWrite(kind) && files_[kind]->Sync()) {
      unsynced_.Clear(kind);
    }
    if (placed_observer_for_testing_ != nullptr) {
      placed_observer_for_testing_(placed_observer_context_, kind);
    }
    // The age limit in force, applied under the lock the write holds: a
    // limit another thread sets is seen here or set after this write.  A
    // limit of 0 keeps records for ever.  The cut's own result does not
    // change this one: the record has been written.
    int64_t age = 0;
    if (logfile::OldestRecordAgeDays(log, now, &age) != 0) return kLvRecordUnreadable;
    const uint32_t max_age = log.header.max_age;
    if (max_age != 0 && age >= static_cast<int64_t>(max_age)) {
      (void)CutToAge(kind, max_age, now);
      (void)logfile::RecoverIfSuspect(log, kind);
      cut = true;
    }
  }
  // As after every cut of the size management, the maintenance thread's
  // pause flag is lowered (the control lock is taken alone).
  if (cut) SetPauseFlag(control_, 0);
  return 0;
}

int32_t CLorvan::WriteLogRecord(uint32_t kind, void* record,
                                const logfile::FieldLengths* known, bool* written) {
  if (kind >= kLvKindCount) return kLvBadKind;
  if (record == nullptr) return kLvNullBuffer;
  return PlaceAndAge(kind, [kind, record, known](logfile::LogFile log, uint64_t now) {
    return logfile::PlaceRecord(log, kind, record, now, known);
  }, written);
}

int32_t CLorvan::WriteLogLine(uint32_t kind, const logfile::LineToPlace& line, bool* written) {
  if (kind >= kLvKindCount) return kLvBadKind;
  return PlaceAndAge(kind, [kind, &line](logfile::LogFile log, uint64_t now) {
    return logfile::PlaceLine(log, kind, line, now);
  }, written);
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
