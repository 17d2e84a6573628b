// CLorvan::SyncWrittenLogs: the periodic sync of the main logs.
#include "platform/platform.h"
#include "service/clorvan.h"

namespace lorvan {

void CLorvan::SyncWrittenLogs() {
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

}  // namespace lorvan
