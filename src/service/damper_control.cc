// ConfigureDamper and FlushDamper: switching damping on and off, and
// writing out what a damper holds.
#include <cstring>
#include <memory>

#include "service/clorvan.h"

namespace lorvan {
namespace {

using damper::DamperEntry;

// The output functions: the record to write for a held entry.
void OutputSecurity(const DamperEntry* entry, void* buffer) {
  auto* record = static_cast<SecurityRecord*>(buffer);
  std::memcpy(record, entry->record, sizeof(SecurityRecord));
  record->first_time = entry->first_time;
  record->last_time = entry->last_time;
  record->repeat_count = entry->repeat_count;
}

void OutputTraffic(const DamperEntry* entry, void* buffer) {
  std::memcpy(buffer, entry->record, sizeof(TrafficRecord));
}

void OutputAudit(const DamperEntry* entry, void* buffer) {
  std::memcpy(buffer, entry->record, sizeof(AuditRecord));
}

}  // namespace

int32_t CLorvan::ConfigureDamper(uint32_t enable, uint32_t hold_seconds, uint32_t window_seconds,
                                 uint32_t kind, CompareFunction compare) {
  if (kind > 4) return kLvBadKind;
  damper::CEventDamper* target;
  damper::OutputFunction output;
  switch (kind) {
    case kLvSecurity:
      target = &security_damper_;
      output = &OutputSecurity;
      break;
    case kLvTraffic:
      target = &traffic_damper_;
      output = &OutputTraffic;
      break;
    case kLvAudit:
      target = &audit_damper_;
      output = &OutputAudit;
      break;
    default:
      return kLvBadKind;
  }
  if (enable == 0) {
    // Compare function, window, hold time and held entries stay.
    target->SetEnabled(0);
    return 0;
  }
  target->SetCompare(compare);
  target->SetOutput(output);
  target->SetWindow(window_seconds);
  target->SetEnabled(enable);
  target->SetHold(hold_seconds);
  // Only now, with the damper calls done: the control lock is taken alone.
  SetPauseFlag(control_, 0);
  return 0;
}

void CLorvan::FlushDamper(uint32_t kind) {
  switch (kind) {
    case kLvSecurity:
    case kLvAudit: {
      damper::CEventDamper& source = kind == kLvSecurity ? security_damper_ : audit_damper_;
      // Every direct Security write flushes behind it: allocate the 138 KB
      // buffer only when there is something to write.
      if (source.GetCount() == 0) break;
      const size_t size = kind == kLvSecurity ? sizeof(SecurityRecord) : sizeof(AuditRecord);
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
      while (source.GetCount() != 0) {
        // A damper that cannot hand out its entry (no output function) keeps
        // it; stop rather than ask again forever.
        if (source.EmitOldest(buffer.get()) != 0) break;
        WriteHeldRecord(kind, buffer.get());
      }
      break;
    }
    case kLvTraffic: {
      std::unique_ptr<TrafficRecord[]> batch(new TrafficRecord[4]);
      for (;;) {
        uint32_t count = 4;
        const int32_t result = traffic_damper_.Collect(batch.get(), &count, /*due_only=*/0);
        if (result != 0 && result != 1) break;
        for (uint32_t i = 0; i < count; ++i) WriteHeldRecord(kLvTraffic, &batch[i]);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace lorvan
