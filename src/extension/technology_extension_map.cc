/*
 * Owns the extensions and finds them by name or by position in the map's name order. AddExtension
 * and SyncWrittenFiles share adding_, so the sync loop never walks the map while an insert changes
 * it.
 */
#include "extension/technology_extension_map.h"
#include "lorvan/result_codes.h"

#include <iterator>

namespace lorvan::extension {

CTechnologyExtensionMap::~CTechnologyExtensionMap() {
  for (auto& [name, extension] : extensions_) delete extension;
}

int32_t CTechnologyExtensionMap::AddExtension(const char* name, ITechnologyExtension* extension) {
  if (name == nullptr || extension == nullptr) return kLvNullArgument;
  std::lock_guard<std::mutex> hold(adding_);
  // try_emplace leaves an existing entry alone, so on kLvNameTaken the new extension still belongs
  // to the caller, who must destroy it.
  auto [it, inserted] =
      extensions_.try_emplace(name, static_cast<CTechnologyExtension*>(extension));
  return inserted ? kLvOk : kLvNameTaken;
}

uint32_t CTechnologyExtensionMap::GetExtensionCount() {
  return static_cast<uint32_t>(extensions_.size());
}

int32_t CTechnologyExtensionMap::GetExtensionAt(int32_t position, ITechnologyExtension** out) {
  if (out == nullptr) return kLvNullArgument;
  // Positions are not stable: adding a name that sorts earlier moves the later ones up by one.
  if (position < 0 || static_cast<size_t>(position) >= extensions_.size()) return kLvNotInMap;
  *out = std::next(extensions_.begin(), position)->second;
  return 0;
}

int32_t CTechnologyExtensionMap::FindExtension(const char* name, ITechnologyExtension** out) {
  if (name == nullptr || out == nullptr) return kLvNullArgument;
  auto it = extensions_.find(std::string_view(name));
  if (it == extensions_.end()) return kLvNotInMap;
  *out = it->second;
  return 0;
}

bool CTechnologyExtensionMap::SyncWrittenFiles() {
  std::lock_guard<std::mutex> hold(adding_);
  bool all = true;
  for (auto& [name, extension] : extensions_) {
    // A failure does not end the loop, so the remaining files still get their sync.
    if (!extension->SyncIfWritten()) all = false;
  }
  return all;
}

}  // namespace lorvan::extension
