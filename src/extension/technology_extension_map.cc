/*
 * Keeps extensions in a map sorted by the name given to AddExtension, so positions follow name
 * order and shift when a smaller name is added.
 */
#include "extension/technology_extension_map.h"

#include <iterator>

namespace lorvan::extension {

CTechnologyExtensionMap::~CTechnologyExtensionMap() {
  for (auto& [name, extension] : extensions_) delete extension;
}

int32_t CTechnologyExtensionMap::AddExtension(const char* name, ITechnologyExtension* extension) {
  if (name == nullptr || extension == nullptr) return 4;
  // A name already present leaves the map unchanged and gives 5, and the rejected extension still
  // belongs to the caller.
  auto [it, inserted] =
      extensions_.try_emplace(name, static_cast<CTechnologyExtension*>(extension));
  return inserted ? 0 : 5;
}

uint32_t CTechnologyExtensionMap::GetExtensionCount() {
  return static_cast<uint32_t>(extensions_.size());
}

int32_t CTechnologyExtensionMap::GetExtensionAt(int32_t position, ITechnologyExtension** out) {
  if (out == nullptr) return 4;
  // The negative test comes first, because the cast would turn -1 into a huge position.
  if (position < 0 || static_cast<size_t>(position) >= extensions_.size()) return 6;
  *out = std::next(extensions_.begin(), position)->second;
  return 0;
}

int32_t CTechnologyExtensionMap::FindExtension(const char* name, ITechnologyExtension** out) {
  if (name == nullptr || out == nullptr) return 4;
  auto it = extensions_.find(std::string_view(name));
  if (it == extensions_.end()) return 6;
  *out = it->second;
  return 0;
}

}  // namespace lorvan::extension
