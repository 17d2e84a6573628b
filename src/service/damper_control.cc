// ConfigureDamper and FlushDamper.  (stub: replaced by the damper work)
#include "service/clorvan.h"

namespace lorvan {
int32_t CLorvan::ConfigureDamper(uint32_t, uint32_t, uint32_t, uint32_t, CompareFunction) { return -103; }
void CLorvan::FlushDamper(uint32_t) {}
}  // namespace lorvan
