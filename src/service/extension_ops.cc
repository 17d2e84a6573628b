// The extension-map operations of the service.
#include <mutex>
#include <new>
#include <string>

#include "debuglog/diagnostic_sink.h"
#include "extension/technology_extension_map.h"
#include "service/clorvan.h"

namespace lorvan {

using extension::CTechnologyExtension;
using extension::CTechnologyExtensionMap;

int32_t CLorvan::CreateExtensionMap(IExtensionList* list, const char* path_prefix) {
  const std::string prefix = path_prefix != nullptr ? path_prefix : "";
  CsectGuard guard(main_lock_, "CLorvan", __LINE__);

  // A map made earlier would otherwise be lost with every file it holds open.
  DeleteExtensionMap();

  auto* map = new (std::nothrow) CTechnologyExtensionMap();
  {
    std::lock_guard<std::mutex> hold(extension_map_lock_);
    extension_map_ = map;
  }
  if (map == nullptr) {
    diag::Report("err: failed to create the tech extension map");
    return kLvNoSlot;
  }
  // A missing list describes no extensions: the map stays empty.
  if (list == nullptr) return 0;

  const extension::EntrySync entry_sync = sync_settings_.SyncsEachExtensionEntry()
                                              ? extension::EntrySync::kEachEntry
                                              : extension::EntrySync::kPeriodic;
  ExtensionListPosition position{};
  list->Begin(&position);
  while (!list->AtEnd(position)) {
    const std::string& name = position.current->name;
    const std::string path = prefix + position.current->file_part + ".log";
    auto* created = new (std::nothrow) CTechnologyExtension(name.c_str(), path.c_str(), this, entry_sync);
    diag::Reportf("creating tech extension %s", name.c_str());
    if (created == nullptr) {
      diag::Reportf("err: failed to create tech extension %s", name.c_str());
      return kLvExtensionNotCreated;
    }
    if (map->AddExtension(name.c_str(), created) != 0) {
      diag::Reportf("err: failed to add tech extension %s to the map", name.c_str());
      // Refused extensions are not kept anywhere: close their file here.
      delete created;
      return kLvExtensionNotCreated;
    }
    ++position.current;
  }
  return 0;
}

void CLorvan::DeleteExtensionMap() {
  std::lock_guard<std::mutex> hold(extension_map_lock_);
  if (extension_map_ == nullptr) return;
  delete static_cast<CTechnologyExtensionMap*>(extension_map_);
  extension_map_ = nullptr;
}

int32_t CLorvan::GetExtensionMap(ITechnologyExtensionMap** map) {
  if (map == nullptr) {
    diag::Report("Invalid address to get Tech Extension map");
    return kLvNoExtensionMap;
  }
  if (extension_map_ == nullptr) {
    diag::Report("Tech Extension Map pointer is NULL");
    return kLvNoExtensionMap;
  }
  *map = extension_map_;
  return 0;
}

int32_t CLorvan::AddExtensionRecord(const char* extension_name, uint64_t first_time,
                                    uint64_t second_time, uint32_t code, uint32_t data_length,
                                    const uint8_t* data) {
  if (extension_map_ == nullptr) return kLvNoExtensionMap;
  ITechnologyExtension* found = nullptr;
  int32_t result = extension_map_->FindExtension(extension_name, &found);
  if (result != 0) return result;
  return found->AppendRecord(first_time, second_time, code, data_length, data);
}

}  // namespace lorvan
