// CLorvan: the log service behind ILorvan.
//
// The implementation is spread over files named after what they do:
//   service/clorvan.cc            construction, destruction, OpenLog
//   service/accessors.cc          status and settings accessors
//   service/submit_*.cc           record submission of each kind
//   service/maintenance_thread.cc the background thread
//   service/damper_control.cc     ConfigureDamper, FlushDamper
//   service/extension_ops.cc      the extension-map operations
//   service/record_writes.cc      WriteLogRecord, ClearLog
//   service/readers.cc            the record readers
//   service/size_limits.cc        SetMaxLogSize and SetMaxLogAge
#ifndef LORVAN_SERVICE_CLORVAN_H_
#define LORVAN_SERVICE_CLORVAN_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "damper/ev_damper.h"
#include "logfile/log_header.h"
#include "logfile/record_index.h"
#include "logfile/record_writer.h"
#include "lorvan.h"
#include "platform/platform.h"
#include "service/packet_queue.h"
#include "service/record_pool.h"
#include "service/serial_number.h"
#include "service/sync_policy.h"
#include "service/thread_control.h"

namespace lorvan {

class CLorvan : public ILorvan {
 public:
  // The tests' hook into a running service (service/service_test_peer.h).
  friend class ServiceTestPeer;

  CLorvan(const char* system_path, const char* security_path, const char* traffic_path,
          const char* packet_path, const char* audit_path, int32_t recreate);
  ~CLorvan() override;

  // ---- ILorvan, in slot order ----
  uint32_t GetMaxLogAge(uint32_t kind) override;
  uint32_t GetMaxLogSize(uint32_t kind) override;
  void FlushDamper(uint32_t kind) override;
  [[nodiscard]] int32_t SetMaxLogSize(uint32_t size, uint32_t kind) override;
  [[nodiscard]] int32_t SetMaxLogAge(uint32_t days, uint32_t kind) override;
  void ClearLog(uint32_t kind) override;
  [[nodiscard]] int32_t GetRecordCounters(void* buffer, uint32_t buffer_size) override;
  uint32_t GetRecordCount(uint32_t kind) override;
  [[nodiscard]] int32_t GetFirstRecordNumber(uint32_t kind, uint64_t* first) override;
  [[nodiscard]] int32_t AddSystemRecord(uint32_t code1, uint32_t code2, const char* source_name,
                                        uint32_t code3, const char* message, const void* data,
                                        int32_t data_length) override;
  [[nodiscard]] int32_t AddSecurityRecord(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, uint8_t flag) override;
  [[nodiscard]] int32_t AddSecurityRecordV2(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, const char* text5, uint8_t flag) override;
  [[nodiscard]] int32_t AddSecurityRecordV3(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, uint32_t family1, const uint8_t* address1,
      uint32_t code8, uint32_t family2, const uint8_t* address2, uint32_t code9, uint32_t code10,
      const char* text4, uint32_t code11, const char* long_text1, const char* long_text2,
      uint8_t flag) override;
  [[nodiscard]] int32_t AddSecurityRecordV4(
      uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
      const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
      uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
      int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
      const char* text2, const char* text3, uint32_t family1, const uint8_t* address1,
      uint32_t code8, uint32_t family2, const uint8_t* address2, uint32_t code9, uint32_t code10,
      const char* text4, uint32_t code11, const char* long_text1, const char* long_text2,
      const char* text5, uint8_t flag) override;
  [[nodiscard]] int32_t AddTrafficRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                         const char* name, uint32_t code4, uint32_t code5,
                                         uint32_t code6, uint64_t first_time, uint64_t last_time,
                                         uint32_t repeat_count, const char* path, uint32_t code7,
                                         uint32_t code8, uint32_t code9, const char* text1,
                                         const uint8_t* value, const uint8_t* hw_address1,
                                         const uint8_t* hw_address2, const char* text2,
                                         const char* text3, const char* text4) override;
  [[nodiscard]] int32_t AddTrafficRecordV2(uint32_t code1, uint32_t code2, uint32_t code3,
                                           const char* name, uint32_t code4, uint32_t code5,
                                           uint32_t code6, uint64_t first_time, uint64_t last_time,
                                           uint32_t repeat_count, const char* path, uint32_t code7,
                                           uint32_t code8, uint32_t code9, const char* text1,
                                           const uint8_t* value, const uint8_t* hw_address1,
                                           const uint8_t* hw_address2, const char* text2,
                                           const char* text3, const char* text4, uint32_t family1,
                                           const uint8_t* address1, uint32_t family2,
                                           const uint8_t* address2) override;
  [[nodiscard]] int32_t AddPacketRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                        const char* name, uint32_t code4, uint32_t code5,
                                        uint32_t code6, const char* path, const char* text,
                                        const uint8_t* value, const void* data, int32_t data_length,
                                        uint32_t code7, uint32_t code8) override;
  [[nodiscard]] int32_t AddPacketRecordV2(uint32_t code1, uint32_t code2, uint32_t code3,
                                          const char* name, uint32_t code4, uint32_t code5,
                                          uint32_t code6, const char* path, const char* text,
                                          const uint8_t* value, const void* data,
                                          int32_t data_length, uint32_t code7, uint32_t code8,
                                          uint32_t family1, const uint8_t* address1,
                                          uint32_t family2, const uint8_t* address2) override;
  [[nodiscard]] int32_t AddAuditRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                       uint32_t code4, const char* message, const char* name1,
                                       uint64_t value1, uint64_t value2, uint64_t value3,
                                       uint32_t code5, const char* name2, uint32_t code6,
                                       const char* path1, uint32_t code7, const char* path2,
                                       const char* name3, const char* name4, const uint64_t* value4,
                                       const char* text, const char* name5, const char* name6,
                                       uint32_t code8) override;
  [[nodiscard]] int32_t AddExtensionRecord(const char* extension_name, uint64_t first_time,
                                           uint64_t second_time, uint32_t code,
                                           uint32_t data_length, const uint8_t* data) override;
  [[nodiscard]] int32_t ReadSystemRecord(uint64_t number, SystemRecord* record) override;
  [[nodiscard]] int32_t ReadSecurityRecord(uint64_t number, SecurityRecord* record) override;
  [[nodiscard]] int32_t ReadTrafficRecord(uint64_t number, TrafficRecord* record) override;
  [[nodiscard]] int32_t ReadPacketRecord(uint64_t number, PacketRecord* record) override;
  [[nodiscard]] int32_t ReadAuditRecord(uint64_t number, AuditRecord* record) override;
  [[nodiscard]] int32_t ConfigureDamper(uint32_t enable, uint32_t hold_seconds,
                                        uint32_t window_seconds, uint32_t kind,
                                        CompareFunction compare) override;
  uint64_t GetTotalRecordCount(uint32_t kind) override;
  [[nodiscard]] int32_t ReadSecurityRecordEx(uint64_t number, SecurityRecord* record) override;
  [[nodiscard]] int32_t ReadTrafficRecordEx(uint64_t number, TrafficRecord* record) override;
  [[nodiscard]] int32_t GetLogFileSize(uint32_t kind, uint32_t* size) override;
  [[nodiscard]] int32_t IsLogEnabled(uint32_t kind) override;
  [[nodiscard]] int32_t SetLogEnabled(int32_t value, uint32_t kind) override;
  [[nodiscard]] int32_t CreateExtensionMap(IExtensionList* list, const char* path_prefix) override;
  void DeleteExtensionMap() override;
  [[nodiscard]] int32_t GetExtensionMap(ITechnologyExtensionMap** map) override;
  [[nodiscard]] int32_t AddPresetSecurityRecord(
      const char* message, uint32_t code3, uint32_t code4, const char* name, uint32_t code5,
      uint32_t code6, uint32_t code7, uint64_t first_time, uint64_t last_time,
      uint32_t repeat_count, const char* path, const void* data, int32_t data_length,
      const uint8_t* value1, const uint8_t* value2, const char* text1, const char* text2,
      const char* text3, uint8_t flag) override;

  // ---- internal operations used across the service ----

  // Places one record of `kind` (0-4) in its file, then applies the kind's
  // age limit (service/record_writes.cc).  The line leaves out the tabs of
  // the record's texts; the record keeps them.
  // `known`, when given, holds the lengths the record's submission took of
  // its texts and data (logfile::PlaceRecord).
  // `written`, when given, is set once the record is on disk, so that a
  // result reported after that (the age check's) is not taken for a
  // write to do again.
  [[nodiscard]] int32_t WriteLogRecord(uint32_t kind, void* record,
                                       const logfile::FieldLengths* known = nullptr,
                                       bool* written = nullptr);
  // WriteLogRecord for a line without a record (a System line built from
  // the host's arguments).
  [[nodiscard]] int32_t WriteLogLine(uint32_t kind, const logfile::LineToPlace& line,
                                     bool* written = nullptr);
  // The write-and-retry step: WriteLogRecord; on failure with the recreate
  // flag set and a failure a fresh file can cure, ClearLog and write again
  // (never a record the first write put on disk).
  [[nodiscard]] int32_t WriteWithRetry(uint32_t kind, void* record,
                                       const logfile::FieldLengths* known = nullptr);
  // The same step for a line without a record.
  [[nodiscard]] int32_t WriteLineWithRetry(uint32_t kind, const logfile::LineToPlace& line);
  // WriteWithRetry for a record the host was answered for already (a
  // damper's entry, a queued packet): a failure loses the record and is
  // reported to the sink once until a write of the kind succeeds again
  // (service/held_writes.cc).
  void WriteHeldRecord(uint32_t kind, void* record);
  // True while the kind has an open file.  A damper holds no record of a
  // kind without one: such a record is refused as a direct write is.
  [[nodiscard]] bool HasLogFile(uint32_t kind);
  // Under the main lock: drops the kind's records that are `days` or more
  // UTC calendar days old on the date of `now` and makes `days` its age
  // limit (service/size_limits.cc).  The result of the compaction.
  [[nodiscard]] int32_t CutToAge(uint32_t kind, uint32_t days, uint64_t now);
  // Offers a built Security or Audit record (kind 1 or 4) to its event
  // damper while damping is on (service/submit_damped.cc).  True when the
  // damper took the record, held as a new entry or folded into one; the
  // caller then no longer owns it.  When one more entry would pass the
  // damper's record memory, its oldest entries are written out first
  // (WriteOutOldest).  False when damping is off, the kind has no open
  // file or the damper does not take the record: the caller still owns it
  // and writes it.
  [[nodiscard]] bool OfferToEventDamper(uint32_t kind, void* record);
  // Writes out the entries of the kind's event damper with the oldest last
  // times until it holds at most half its record memory limit, and reports
  // that to the diagnostic sink (a write that fails: WriteHeldRecord).
  void WriteOutOldest(uint32_t kind);
  // The kind's file, header, index, cache and path, as the log-file layer
  // takes them.  The caller holds the main lock while using it.  Every
  // change to a log goes through here, so the kind counts as written since
  // its last sync.
  logfile::LogFile LogOf(uint32_t kind) {
    unsynced_.Mark(kind);
    return {files_[kind], headers_[kind], indexes_[kind], record_caches_[kind], paths_[kind]};
  }
  // Makes every main log and extension file written since its last sync
  // durable (service/log_sync.cc).  The main lock is held only to take the
  // files, not while the disk works.  Called by the maintenance thread when
  // the sync interval has passed, and by the destructor.
  void SyncWrittenLogs();
  // The extension files' part of it, under extension_map_lock_ only.
  void SyncWrittenExtensionFiles();
  // Drains the packet queue into the Packet log, oldest record first
  // (service/submit_packet.cc).  Called by the maintenance thread.
  void FlushPacketQueue();

  // Runs the maintenance thread's loop (service/maintenance_thread.cc) on
  // the ThreadControlBlock of the service it serves.
  static void MaintenanceThread(void* control_block);
  // The thread's final drain: every damper entry and queued packet is
  // written.  Also run by the destructor when the thread never started.
  void FinalDrain();

  // ---- members, in declared order ----
  std::atomic<uint64_t> counters_[kLvKindCount] = {};  // submissions per kind
  Csect main_lock_;
  std::unique_ptr<platform::Event> exit_event_;
  std::string paths_[kLvKindCount];
  std::unique_ptr<platform::File> files_[kLvKindCount];
  // Kinds left without a file because another writer holds it.  Such a
  // file is never cleared or written by this service; it may be taken over
  // once that writer has ended.
  bool held_elsewhere_[kLvKindCount] = {};
  // Kinds whose last write of a held record failed (WriteHeldRecord).
  std::atomic<bool> held_write_failing_[kLvKindCount] = {};
  logfile::LogHeader headers_[kLvKindCount] = {};
  logfile::RecordIndex indexes_[kLvKindCount];
  // What the record writer knows of each live record (length, write time),
  // kept in step with indexes_ so that a write needs no read of the file.
  logfile::RecordCache record_caches_[kLvKindCount];
  ITechnologyExtensionMap* extension_map_ = nullptr;
  // Held to set or delete extension_map_, and by the periodic sync while
  // it syncs the map's files; taken after the main lock, never before it.
  std::mutex extension_map_lock_;
  std::atomic<int32_t> switches_[4] = {};  // System, Security, Traffic, Audit
  int32_t recreate_ = 0;
  damper::CEventDamper security_damper_;
  damper::CTraEventDamper traffic_damper_;
  damper::CEventDamper audit_damper_;
  PacketQueue packet_queue_;
  // What this service's maintenance thread reads on every tick.  Each
  // service has its own, so that two in one process do not disturb each
  // other.
  ThreadControlBlock control_;
  // Reusable records for the submissions of each kind.
  RecordPool record_pools_[kLvKindCount] = {RecordPool(kLvSystem), RecordPool(kLvSecurity),
                                            RecordPool(kLvTraffic), RecordPool(kLvPacket),
                                            RecordPool(kLvAudit)};
  // The host's serial number for Security records.
  SerialNumberCache serial_number_;
  // Test seam: called by WriteLogRecord with its context and the kind once
  // a record is placed, before the age limit is applied.
  void (*placed_observer_for_testing_)(void* context, uint32_t kind) = nullptr;
  void* placed_observer_context_ = nullptr;
  // When the logs are made durable, and which were written since.  A log
  // file stays open, once opened, until the destructor closes it after the
  // maintenance thread has ended: the thread syncs a file it took under
  // the main lock after leaving the lock.
  SyncSettings sync_settings_;
  UnsyncedKinds unsynced_;

 private:
  // Opens the kind's file (created when missing, never truncated) and
  // takes its writer lock, reads or writes its header and builds its
  // record index.  Does nothing while the kind has a file.
  void OpenLog(uint32_t kind);
  // After a write found the kind without a file: true when a file must not
  // be cleared to cure it, because it is there again (another thread opened
  // it) or another writer holds it; the latter is then tried once more.
  bool ReopenInsteadOfClearing(uint32_t kind);
  // Keeps held_elsewhere_ in step with the last attempt to open the kind's
  // file, and tells the sink once when another writer is found to hold it.
  void NoteWriterOpen(uint32_t kind, platform::WriterOpen outcome);
  // After a first write of `kind` failed with `result`: true when the
  // write-and-retry step writes once more, the log then made ready for it
  // (re-created, taken over, or read again from its file).
  bool PrepareRetry(uint32_t kind, int32_t result);
  // WriteLogRecord and WriteLogLine: the main lock around `place(log,
  // now)`, then the age limit in force (service/record_writes.cc).
  template <typename Place>
  int32_t PlaceAndAge(uint32_t kind, Place place, bool* written);
  bool thread_started_ = false;
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_CLORVAN_H_
