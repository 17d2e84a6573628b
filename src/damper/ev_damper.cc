// The event dampers.  (stub: replaced by the damper work)
#include "damper/ev_damper.h"

namespace lorvan::damper {
CEventDamper::CEventDamper(size_t record_size) : record_size_(record_size) {}
CEventDamper::~CEventDamper() = default;
int32_t CEventDamper::SetCompare(CompareFunction compare) { compare_ = compare; return 0; }
int32_t CEventDamper::Submit(void*&) { return -1; }
int32_t CEventDamper::EmitDue(void*) { return -102; }
int32_t CEventDamper::EmitOldest(void*) { return -101; }
uint64_t CEventDamper::GetCount() { return 0; }
int32_t CEventDamper::Peek(uint64_t, void*) { return -1; }
int32_t CEventDamper::SetOutput(OutputFunction output) { output_ = output; return 0; }
int32_t CEventDamper::SetWindow(uint32_t seconds) { window_ = seconds; return 0; }
int32_t CEventDamper::SetHold(uint32_t seconds) { hold_ = seconds; return 0; }
int32_t CEventDamper::SetEnabled(uint32_t value) { enabled_ = value; return 0; }
uint32_t CEventDamper::IsEnabled() { return enabled_; }

CTraEventDamper::CTraEventDamper() : CEventDamper(sizeof(TrafficRecord)) {}
CTraEventDamper::~CTraEventDamper() = default;
int32_t CTraEventDamper::SetCompare(CompareFunction compare) { compare_ = compare; return 0; }
int32_t CTraEventDamper::Submit(void*&) { return 0; }
uint64_t CTraEventDamper::GetCount() { return 0; }
int32_t CTraEventDamper::Peek(uint64_t, void*) { return -1; }
int32_t CTraEventDamper::Collect(TrafficRecord*, uint32_t*, int32_t) { return -101; }
void CTraEventDamper::RefreshClock() {}
}  // namespace lorvan::damper
