// CLorvan construction, OpenLog and destruction.
#include "service/clorvan.h"

#include "debuglog/diagnostic_sink.h"
#include "logfile/log_recovery.h"
#include "logfile/record_writer.h"

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";
constexpr char kSettingsKey[] = "SOFTWARE\\Orvane\\Keldane\\PXA";
constexpr char kSleepValue[] = "DamperControlSleepMS";
constexpr uint32_t kDefaultSleepMs = 100;

// The sleep-interval reader: a 4-byte REG_DWORD or nothing.
int ReadSleepInterval(uint32_t* value) {
  uint32_t type = 0;
  uint32_t data = 0;
  uint32_t size = sizeof data;
  if (platform::ReadRegistryValue(kSettingsKey, kSleepValue, &type, &data, &size) != 0) return -1;
  if (type != platform::kRegDword || size != sizeof data) return -1;
  *value = data;
  return 0;
}

}  // namespace

CLorvan::CLorvan(const char* system_path, const char* security_path, const char* traffic_path,
                 const char* packet_path, const char* audit_path, int32_t recreate)
    : security_damper_(sizeof(SecurityRecord)), audit_damper_(sizeof(AuditRecord)) {
  uint32_t sleep_ms = kDefaultSleepMs;
  uint32_t value = 0;
  if (ReadSleepInterval(&value) == 0) {
    sleep_ms = value;
    if (IDebugLog* sink = diag::ActiveSink()) {
      outputstr message(kSleepValue);
      message.append(" = ");
      message.append_number(value);
      message.append("\n");
      sink->Output(message);
    }
  }

  sync_settings_ = ReadSyncSettings();

  main_lock_.ClearOrdering();
  main_lock_.SetContext(kSource, __LINE__);
  control_.lock.ClearOrdering();
  control_.lock.SetContext(kSource, __LINE__);

  const char* paths[kLvKindCount] = {system_path, security_path, traffic_path, packet_path,
                                     audit_path};
  {
    CsectGuard guard(main_lock_, kSource, __LINE__);
    recreate_ = recreate;
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      paths_[kind] = paths[kind] != nullptr ? paths[kind] : "";
      headers_[kind] = logfile::DefaultHeader(kind);
    }
    extension_map_ = nullptr;
  }

  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) OpenLog(kind);

  {
    CsectGuard guard(main_lock_, kSource, __LINE__);
    exit_event_ = platform::CreateEvent(/*manual_reset=*/false, /*initially_set=*/false);
  }

  packet_queue_.lock_.ClearOrdering();
  packet_queue_.lock_.SetContext(kSource, __LINE__);
  {
    CsectGuard guard(packet_queue_.lock_, kSource, __LINE__);
    packet_queue_.blocks_.clear();
    packet_queue_.queued_count_ = 0;
    packet_queue_.ring_start_ = 0;
  }

  {
    CsectGuard guard(control_.lock, kSource, __LINE__);
    control_.stop = 0;
    control_.pause = 1;
    control_.sleep_interval = sleep_ms;
    control_.owner = this;
  }

  // Without an exit event the destructor could never learn that the thread
  // has finished with this object, so the thread is not started then.
  if (exit_event_ != nullptr) {
    thread_started_ = platform::StartDetachedThread(&CLorvan::MaintenanceThread, &control_);
  }

  for (auto& on : switches_) on = 1;

  CsectGuard guard(main_lock_, kSource, __LINE__);
  extension_map_ = nullptr;
}

void CLorvan::OpenLog(uint32_t kind) {
  CsectGuard guard(main_lock_, kSource, __LINE__);
  const std::string& path = paths_[kind];
  if (path.empty() || files_[kind] != nullptr) return;
  platform::FileSystem* const file_system = platform::CurrentFileSystem();
  file_system->MakeWritable(path);
  // Opening and creating are one step: a file that another writer holds
  // (or is creating) is never truncated here.
  platform::WriterOpen outcome;
  files_[kind] = file_system->OpenForWriting(path, /*create=*/true, &outcome);
  NoteWriterOpen(kind, outcome);
  if (files_[kind] == nullptr) return;
  // The header, the lines and what a host that died left of a write.  A
  // log that cannot be read yet stays suspect: its writes and reads try
  // again first, and answer kLvFailed while that fails.
  (void)logfile::RecoverLog(LogOf(kind), kind);
}

bool CLorvan::HasLogFile(uint32_t kind) {
  CsectGuard guard(main_lock_, kSource, __LINE__);
  return files_[kind] != nullptr;
}

bool CLorvan::ReopenInsteadOfClearing(uint32_t kind) {
  CsectGuard guard(main_lock_, kSource, __LINE__);
  if (files_[kind] != nullptr) return true;
  if (!held_elsewhere_[kind]) return false;
  OpenLog(kind);
  return true;
}

void CLorvan::NoteWriterOpen(uint32_t kind, platform::WriterOpen outcome) {
  CsectGuard guard(main_lock_, kSource, __LINE__);
  const bool held = outcome == platform::WriterOpen::kHeldElsewhere;
  if (held && !held_elsewhere_[kind]) diag::ReportHeldByAnotherWriter(paths_[kind].c_str());
  held_elsewhere_[kind] = held;
}

CLorvan::~CLorvan() {
  {
    CsectGuard guard(control_.lock, kSource, __LINE__);
    control_.stop = 1;
  }
  if (thread_started_) {
    exit_event_->Wait();
  } else {
    // No thread ever served this object: drain here what it would have.
    FinalDrain();
  }

  // Switching off is accepted for every damped kind: the results are 0.
  if (security_damper_.IsEnabled()) (void)ConfigureDamper(0, 0, 0, kLvSecurity, nullptr);
  if (traffic_damper_.IsEnabled()) (void)ConfigureDamper(0, 0, 0, kLvTraffic, nullptr);
  if (audit_damper_.IsEnabled()) (void)ConfigureDamper(0, 0, 0, kLvAudit, nullptr);

  // An extension map the host did not delete would keep its files open and
  // its extensions pointing at this object: close it here (no-op when none).
  // What the last tick left unsynced, the extension files included.
  if (sync_settings_.interval_ms != 0) SyncWrittenLogs();
  DeleteExtensionMap();
  {
    CsectGuard guard(main_lock_, kSource, __LINE__);
    exit_event_.reset();
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      files_[kind].reset();
      paths_[kind].clear();
    }
  }
}

}  // namespace lorvan
