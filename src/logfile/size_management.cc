// SetMaxLogSize, SetMaxLogAge.  (stub: replaced by the size work)
#include "service/clorvan.h"

namespace lorvan {
int32_t CLorvan::SetMaxLogSize(uint32_t, uint32_t) { return -108; }
int32_t CLorvan::SetMaxLogAge(uint32_t, uint32_t) { return -108; }
}  // namespace lorvan
