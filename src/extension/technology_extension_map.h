// CTechnologyExtensionMap: the service's technology extensions by name.
#ifndef LORVAN_EXTENSION_TECHNOLOGY_EXTENSION_MAP_H_
#define LORVAN_EXTENSION_TECHNOLOGY_EXTENSION_MAP_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "extension/technology_extension.h"
#include "lorvan/extension.h"

namespace lorvan::extension {

class CTechnologyExtensionMap final : public ITechnologyExtensionMap {
 public:
  CTechnologyExtensionMap() = default;
  // Destroys every extension, in ascending name order.
  ~CTechnologyExtensionMap();
  CTechnologyExtensionMap(const CTechnologyExtensionMap&) = delete;
  CTechnologyExtensionMap& operator=(const CTechnologyExtensionMap&) = delete;

  // Takes ownership of `extension`, which must be a CTechnologyExtension.
  [[nodiscard]] int32_t AddExtension(const char* name, ITechnologyExtension* extension) override;
  uint32_t GetExtensionCount() override;
  [[nodiscard]] int32_t GetExtensionAt(int32_t position, ITechnologyExtension** out) override;
  [[nodiscard]] int32_t FindExtension(const char* name, ITechnologyExtension** out) override;

  // Makes every extension file written since its last sync durable
  // (CTechnologyExtension::SyncIfWritten); false when some sync failed
  // (those files count as written still).  Safe beside AddExtension on
  // another thread: both hold adding_.
  bool SyncWrittenFiles();

 private:
  // std::string compares through char_traits<char>, byte by byte as
  // unsigned values: the byte order the names are kept in.  The comparator
  // also takes a string_view, so that a lookup copies no name.
  std::map<std::string, CTechnologyExtension*, std::less<>> extensions_;
  std::mutex adding_;
};

}  // namespace lorvan::extension

#endif  // LORVAN_EXTENSION_TECHNOLOGY_EXTENSION_MAP_H_
