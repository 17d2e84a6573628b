// SetMaxLogSize and SetMaxLogAge: the maintenance thread paused and the
// main lock held around the size management of the log files.
#include <atomic>

#include "logfile/log_header.h"
#include "logfile/log_recovery.h"
#include "logfile/record_writer.h"
#include "logfile/size_management.h"
#include "platform/platform.h"
#include "service/clorvan.h"

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";
constexpr char kSizeCutFailed[] = "Failed to resize the file correctly";
constexpr char kAgeCutFailed[] = "Failed to resize the file correctly.";

// Raises the maintenance thread's pause flag for the life of the object and
// lowers it on every way out.  Constructed and destroyed with no other lock
// held: the control lock is always taken alone.
class PauseScope {
 public:
  explicit PauseScope(ThreadControlBlock& control) : control_(control) {
    SetPauseFlag(control_, 1);
  }
  ~PauseScope() { SetPauseFlag(control_, 0); }
  PauseScope(const PauseScope&) = delete;
  PauseScope& operator=(const PauseScope&) = delete;

 private:
  ThreadControlBlock& control_;
};

// Writes `header` as the log's header line and makes it the log's own.  A
// write that fails leaves the log as it was in memory, suspect: the line
// on disk may be torn until the log is recovered from its file.
int32_t RewriteHeader(logfile::LogFile log, const logfile::LogHeader& header) {
  if (!logfile::WriteHeaderAt(log.file.get(), header)) {
    log.cache.Invalidate();
    log.cache.suspect = true;
    return kLvFailed;
  }
  logfile::StoreHeader(log.header, header);
  return 0;
}

// The frame both setters share; `control` is the service's own thread's.  `settle(&result, &lower_pause)` tries the
// steps that leave the records alone and is true when one of them applied;
// it runs under the main lock alone first.  Otherwise the maintenance
// thread is paused, the lock taken again, `settle` tried once more (another
// thread may have changed the log while no lock was held) and, failing
// that, `cut()` runs under the lock with the thread still paused.
template <typename Settle, typename Cut>
int32_t SettleOrCut(Csect& lock, ThreadControlBlock& control, Settle settle, Cut cut) {
  int32_t result = 0;
  bool lower_pause = false;
  bool settled = false;
  {
    CsectGuard guard(lock, kSource, __LINE__);
    settled = settle(&result, &lower_pause);
  }
  if (settled) {
    if (lower_pause) SetPauseFlag(control, 0);
    return result;
  }

  PauseScope pause(control);
  CsectGuard guard(lock, kSource, __LINE__);
  if (settle(&result, &lower_pause)) return result;
  return cut();
}

// After a write of the size management failed: a log left suspect is
// mended from its file (a rewrite is finished from its image) before the
// result is handed back.  A mending that fails too leaves the log suspect:
// its next write or read tries again first.
int32_t Mended(logfile::LogFile log, uint32_t kind, int32_t result) {
  if (log.file != nullptr) (void)logfile::RecoverIfSuspect(log, kind);
  return result;
}

}  // namespace

int32_t CLorvan::SetMaxLogSize(uint32_t size, uint32_t kind) {
  if (kind >= kLvKindCount) return kLvBadKind;
  if (size < logfile::kHeaderSize + 1) return kLvSizeTooSmall;
  logfile::LogFile log = LogOf(kind);
  // The steps that leave the records alone; true when one of them applied.
  auto settle = [&](int32_t* result, bool* lower_pause) {
    if (log.file == nullptr) {
      *result = kLvNoFile;
      return true;
    }
    if (logfile::RecoverIfSuspect(log, kind) != 0) {
      *result = kLvFailed;
      return true;
    }
    logfile::LogHeader changed = log.header;
    changed.max_size = size;
    if (size == log.header.max_size) {
      *result = RewriteHeader(log, changed);
      return true;
    }
    if (log.header.record_count == 0) {
      *result = RewriteHeader(log, changed);
      *lower_pause = true;
      return true;
    }
    return false;
  };
  auto cut = [&] {
    uint32_t kept = 0;
    int32_t result = logfile::CountKeptBySize(log, size, &kept);
    if (result != 0) return result;
    return logfile::CompactLog(log, kept, size, log.header.max_age, kSizeCutFailed);
  };
  const int32_t result = SettleOrCut(main_lock_, control_, settle, cut);
  CsectGuard guard(main_lock_, kSource, __LINE__);
  return Mended(log, kind, result);
}

int32_t CLorvan::CutToAge(uint32_t kind, uint32_t days, uint64_t now) {
  logfile::LogFile log = LogOf(kind);
  uint32_t kept = 0;
  int32_t result = logfile::CountKeptByAge(log, days, now, &kept);
  if (result != 0) return result;
  if (kept < log.header.record_count) {
    return logfile::CompactLog(log, kept, log.header.max_size, days, kAgeCutFailed);
  }
  logfile::LogHeader changed = log.header;
  changed.max_age = days;
  return RewriteHeader(log, changed);
}

int32_t CLorvan::SetMaxLogAge(uint32_t days, uint32_t kind) {
  if (kind >= kLvKindCount) return kLvBadKind;
  if (days == 0) return kLvFailed;
  logfile::LogFile log = LogOf(kind);
  auto settle = [&](int32_t* result, bool* lower_pause) {
    if (log.file == nullptr) {
      *result = kLvNoFile;
      return true;
    }
    if (logfile::RecoverIfSuspect(log, kind) != 0) {
      *result = kLvFailed;
      return true;
    }
    if (days > log.header.max_age || log.header.record_count == 0) {
      *lower_pause = log.header.record_count == 0 && days <= log.header.max_age;
      logfile::LogHeader changed = log.header;
      changed.max_age = days;
      *result = RewriteHeader(log, changed);
      return true;
    }
    return false;
  };
  auto cut = [&] { return CutToAge(kind, days, platform::NowFileTime()); };
  const int32_t result = SettleOrCut(main_lock_, control_, settle, cut);
  CsectGuard guard(main_lock_, kSource, __LINE__);
  return Mended(log, kind, result);
}

}  // namespace lorvan
