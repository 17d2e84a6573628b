// The few ways tests reach into a running service that no public call
// gives: closing or taking away a kind's open file (its writes then fail
// as they do when the file could not be opened), giving it back, reaching
// the open file itself, and asking whether a log is left suspect; and a
// look at what the service holds: a kind's header and record index (as
// copies), its dampers, its maintenance thread's control block and its
// sync settings.  Each takes the main lock where the service's own calls
// would.  Used only by
// tests; nothing in the library includes it.
#ifndef LORVAN_SERVICE_SERVICE_TEST_PEER_H_
#define LORVAN_SERVICE_SERVICE_TEST_PEER_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "lorvan/csect.h"
#include "platform/file.h"
#include "logfile/log_header.h"
#include "logfile/record_index.h"
#include "service/clorvan.h"
#include "service/packet_queue.h"
#include "service/sync_policy.h"
#include "service/thread_control.h"

namespace lorvan {

class ServiceTestPeer {
 public:
  explicit ServiceTestPeer(CLorvan& service) : service_(service) {}

  // Closes the kind's file (and so gives up its writer lock): its writes
  // fail as when it could not be opened, and the service may open it again.
  void CloseFile(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    service_.files_[kind].reset();
  }
  // Leaves `kind` without an open file, keeping the file open, to be given
  // back with GiveBackFile.
  [[nodiscard]] std::unique_ptr<platform::File> TakeFile(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    return std::move(service_.files_[kind]);
  }
  void GiveBackFile(uint32_t kind, std::unique_ptr<platform::File> file) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    service_.files_[kind] = std::move(file);
  }
  // The kind's open file, null when it has none.  The caller must not
  // use it while the service writes.
  platform::File* File(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    return service_.files_[kind].get();
  }
  // Copies of the kind's header and record index as the service holds them.
  logfile::LogHeader Header(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    return service_.headers_[kind];
  }
  logfile::RecordIndex Index(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    return service_.indexes_[kind];
  }
  logfile::RecordCache Cache(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    return service_.record_caches_[kind];
  }
  // Runs `look(header, index)` on the kind's header and record index under
  // the main lock, so that no write moves them meanwhile; its result.
  template <typename Look>
  auto InspectLog(uint32_t kind, Look look) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    const logfile::LogHeader& header = service_.headers_[kind];
    const logfile::RecordIndex& index = service_.indexes_[kind];
    return look(header, index);
  }
  // Changes the kind's header, record index and writer's cache in place,
  // as a damaged or older state would leave them: `edit(header, index,
  // cache)` runs under the main lock.
  template <typename Edit>
  void EditLog(uint32_t kind, Edit edit) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    edit(service_.headers_[kind], service_.indexes_[kind], service_.record_caches_[kind]);
  }
  // Sets the kind's submission counter, as GetRecordCounters reports it.
  void SetCounter(uint32_t kind, uint64_t value) { service_.counters_[kind] = value; }

  // The packet queue the maintenance thread drains; it guards itself.
  PacketQueue& Packets() { return service_.packet_queue_; }
  // Sets the function WriteLogRecord calls once a record is placed, before
  // the age limit is applied (null for none).
  void SetPlacedObserver(void (*observer)(void* context, uint32_t kind), void* context) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    service_.placed_observer_context_ = context;
    service_.placed_observer_for_testing_ = observer;
  }

  // The service's dampers; each guards itself.  EventDamper takes
  // kLvSecurity or kLvAudit.
  damper::CEventDamper& EventDamper(uint32_t kind) {
    return kind == kLvAudit ? service_.audit_damper_ : service_.security_damper_;
  }
  damper::CTraEventDamper& TrafficDamper() { return service_.traffic_damper_; }
  // What the maintenance thread reads on every tick; taken under its own
  // lock.
  ThreadControlBlock& Control() { return service_.control_; }
  // The sync settings the service read when it started.
  SyncSettings Sync() const { return service_.sync_settings_; }

  // True when the kind's log is open and left suspect: it answers
  // kLvFailed until it is read again.
  bool Suspect(uint32_t kind) {
    CsectGuard guard(service_.main_lock_, "test", __LINE__);
    return service_.files_[kind] != nullptr && service_.record_caches_[kind].suspect;
  }

 private:
  CLorvan& service_;
};

}  // namespace lorvan

#endif  // LORVAN_SERVICE_SERVICE_TEST_PEER_H_
