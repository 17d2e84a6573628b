// Offering a Security or Audit record to its event damper, and making room
// in a damper whose record memory is full: its oldest entries are written
// out early - written, never dropped unless the write fails, which the
// sink hears of - and the sink is told.
#include <cinttypes>

#include "debuglog/diagnostic_sink.h"
#include "service/clorvan.h"

namespace lorvan {
namespace {

// A damper that is still full after making room this often (other threads
// filled it again, or its limit is below one record) does not take the
// record: the caller writes it.
constexpr int kOfferAttempts = 3;

}  // namespace

bool CLorvan::OfferToEventDamper(uint32_t kind, void* record) {
  damper::CEventDamper& target = kind == kLvSecurity ? security_damper_ : audit_damper_;
  if (target.IsEnabled() == 0 || !HasLogFile(kind)) return false;
  for (int attempt = 0; attempt < kOfferAttempts; ++attempt) {
    void* offered = record;
    const int32_t taken = target.Submit(offered);
    if (taken == damper::kFolded) {
      // The damper keeps this record and hands back the one it held.
      record_pools_[kind].Give(offered);
      return true;
    }
    if (taken == 0) return true;
    if (taken != damper::kOverMemoryLimit) return false;
    WriteOutOldest(kind);
  }
  return false;
}

void CLorvan::WriteOutOldest(uint32_t kind) {
  damper::CEventDamper& source = kind == kLvSecurity ? security_damper_ : audit_damper_;
  // Down to half the limit, so that a burst of distinct events makes room
  // once for many entries rather than once for each.
  const uint64_t limit = source.MemoryLimit();
  damper::DamperEntry entry;
  while (source.HeldMemory() > limit / 2 && source.TakeOldest(&entry) == 0) {
    if (kind == kLvSecurity) {
      // What the Security output function writes into its copy.
      auto* record = static_cast<SecurityRecord*>(entry.record);
      record->first_time = entry.first_time;
      record->last_time = entry.last_time;
      record->repeat_count = entry.repeat_count;
    }
    WriteHeldRecord(kind, entry.record);
    record_pools_[kind].Give(entry.record);
  }
  diag::Reportf("***** lorvan: flush max memory %" PRIu64 " , kind %" PRIu32 " , new size %" PRIu64,
                limit, kind, source.GetCount());
}

}  // namespace lorvan
