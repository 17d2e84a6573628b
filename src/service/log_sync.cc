// CLorvan::SyncWrittenLogs: the periodic sync of the main logs and the
// extension files.
#include <mutex>

#include "extension/technology_extension_map.h"
#include "platform/platform.h"
#include "service/clorvan.h"

namespace lorvan {

void CLorvan::SyncWrittenLogs() {
  SyncWrittenExtensionFiles();
  const uint32_t kinds = unsynced_.Take();
  if (kinds == 0) return;
  platform::File* files[kLvKindCount] = {};
  {
    CsectGuard guard(main_lock_, "CLorvan", __LINE__);
    for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
      if (kinds >> kind & 1u) files[kind] = files_[kind].get();
    }
  }
  // No lock is held while the disk works.  A write meanwhile marks its kind
  // again, for the next sync; the files stay open until the destructor,
  // which runs this itself once the thread has ended.
  uint32_t failed = 0;
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    if (files[kind] != nullptr && !files[kind]->Sync()) failed |= 1u << kind;
  }
  unsynced_.Restore(failed);
}

// The map's lock (not the main lock) keeps the map alive while its files
// are synced: submissions and extension entries never wait for this disk;
// a host replacing or deleting the map does.  Each file counts as written
// until a sync of it succeeds.
void CLorvan::SyncWrittenExtensionFiles() {
  std::lock_guard<std::mutex> hold(extension_map_lock_);
  if (extension_map_ == nullptr) return;
  (void)static_cast<extension::CTechnologyExtensionMap*>(extension_map_)->SyncWrittenFiles();
}

}  // namespace lorvan
