// Status and settings accessors.  Those without a lock read or write one
// 32-bit or 64-bit member at a time; the size and age limits are stored the
// same way by the size management, so a reader sees either value whole.
#include <atomic>
#include <climits>
#include <cstring>

#include "service/clorvan.h"

namespace lorvan {
namespace {

constexpr char kSource[] = "CLorvan";
constexpr uint32_t kCounterBytes = kLvKindCount * sizeof(uint64_t);  // 40

uint32_t LoadRelaxed(uint32_t& field) {
  return std::atomic_ref<uint32_t>(field).load(std::memory_order_relaxed);
}

// The switch of System, Security, Traffic and Audit; null for the others.
std::atomic<int32_t>* SwitchOf(std::atomic<int32_t> (&switches)[4], uint32_t kind) {
  switch (kind) {
    case kLvSystem:
      return &switches[0];
    case kLvSecurity:
      return &switches[1];
    case kLvTraffic:
      return &switches[2];
    case kLvAudit:
      return &switches[3];
    default:
      return nullptr;
  }
}

}  // namespace

uint32_t CLorvan::GetMaxLogAge(uint32_t kind) {
  return kind < kLvKindCount ? LoadRelaxed(headers_[kind].max_age) : 0;
}

uint32_t CLorvan::GetMaxLogSize(uint32_t kind) {
  return kind < kLvKindCount ? LoadRelaxed(headers_[kind].max_size) : 0;
}

int32_t CLorvan::GetRecordCounters(void* buffer, uint32_t buffer_size) {
  if (buffer == nullptr || buffer_size < kCounterBytes) return kLvFailed;
  uint64_t values[kLvKindCount];
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) values[kind] = counters_[kind].load();
  std::memcpy(buffer, values, kCounterBytes);
  return 0;
}

uint32_t CLorvan::GetRecordCount(uint32_t kind) {
  if (kind >= kLvKindCount) return 0;
  CsectGuard guard(main_lock_, kSource, __LINE__);
  return headers_[kind].record_count;
}

int32_t CLorvan::GetFirstRecordNumber(uint32_t kind, uint64_t* first) {
  if (kind >= kLvKindCount) return kLvBadKind;
  CsectGuard guard(main_lock_, kSource, __LINE__);
  const uint64_t last = headers_[kind].last_record_number;
  const uint64_t count = headers_[kind].record_count;
  if (first != nullptr) *first = last >= count ? last - count + 1 : 0;
  return 0;
}

uint64_t CLorvan::GetTotalRecordCount(uint32_t kind) {
  if (kind >= kLvKindCount) return 0;
  CsectGuard guard(main_lock_, kSource, __LINE__);
  uint64_t total = headers_[kind].record_count;
  // The damper's own lock is taken under the main lock.
  if (kind == kLvSecurity) total += security_damper_.GetCount();
  if (kind == kLvTraffic) total += traffic_damper_.GetCount();
  if (kind == kLvAudit) total += audit_damper_.GetCount();
  return total;
}

int32_t CLorvan::GetLogFileSize(uint32_t kind, uint32_t* size) {
  if (kind >= kLvKindCount || size == nullptr) return 0;
  CsectGuard guard(main_lock_, kSource, __LINE__);
  platform::File* file = files_[kind].get();
  if (file == nullptr) return 0;
  const int64_t end = file->Size();
  if (end < 0 || end > static_cast<int64_t>(UINT32_MAX)) return 0;
  *size = static_cast<uint32_t>(end);
  return 1;
}

int32_t CLorvan::IsLogEnabled(uint32_t kind) {
  std::atomic<int32_t>* on = SwitchOf(switches_, kind);
  return on != nullptr ? on->load() : 1;
}

int32_t CLorvan::SetLogEnabled(int32_t value, uint32_t kind) {
  std::atomic<int32_t>* on = SwitchOf(switches_, kind);
  if (on == nullptr) return kLvBadKind;
  on->store(value);
  return 0;
}

}  // namespace lorvan
