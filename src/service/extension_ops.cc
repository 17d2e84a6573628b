// The extension-map operations of the service.  (stub: replaced by the extension work)
#include "service/clorvan.h"

namespace lorvan {
int32_t CLorvan::CreateExtensionMap(IExtensionList*, const char*) { return -109; }
void CLorvan::DeleteExtensionMap() {}
int32_t CLorvan::GetExtensionMap(ITechnologyExtensionMap**) { return -111; }
int32_t CLorvan::AddExtensionRecord(const char*, uint64_t, uint64_t, uint32_t, uint32_t, const uint8_t*) { return -111; }
}  // namespace lorvan
