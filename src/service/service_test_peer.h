// The few ways tests reach into a running service that no public call
// gives: closing or taking away a kind's open file (its writes then fail
// as they do when the file could not be opened), giving it back, reaching
// the open file itself, and asking whether a log is left suspect.  Each takes the
// main lock for its work, as the service's own calls do.  Used only by
// tests; nothing in the library includes it.
#ifndef LORVAN_SERVICE_SERVICE_TEST_PEER_H_
#define LORVAN_SERVICE_SERVICE_TEST_PEER_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "lorvan/csect.h"
#include "platform/file.h"
#include "service/clorvan.h"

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
