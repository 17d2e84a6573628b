// The two Traffic submissions.  AddTrafficRecordV2 builds the record; the
// shorter form forwards to it through the interface.
#include <cinttypes>

#include "debuglog/diagnostic_sink.h"
#include "service/clorvan.h"
#include "service/submit_fields.h"

namespace lorvan {
namespace {

constexpr uint32_t kFamilyInet = 2;
// The comparison below is strict: a count of 10000 passes, and 10001 makes the next submission
// flush before it is offered.
constexpr uint64_t kMaxHeldTraffic = 10000;  // held records before a forced flush
constexpr size_t kHardwareAddressBytes = 6;
constexpr char kNoText[] = "none";

// Reads exactly six bytes from a non-null address, so the caller must supply that many. The last
// ten bytes of the field stay zero, and a null address leaves all sixteen zero.
void CopyHardwareAddress(uint8_t (&field)[16], const uint8_t* address) {
  std::memset(field, 0, sizeof field);
  if (address != nullptr) std::memcpy(field, address, kHardwareAddressBytes);
}

}  // namespace

int32_t CLorvan::AddTrafficRecordV2(uint32_t code1, uint32_t code2, uint32_t code3,
                                    const char* name, uint32_t code4, uint32_t code5,
                                    uint32_t code6, uint64_t first_time, uint64_t last_time,
                                    uint32_t repeat_count, const char* path, uint32_t code7,
                                    uint32_t code8, uint32_t code9, const char* text1,
                                    const uint8_t* value, const uint8_t* hw_address1,
                                    const uint8_t* hw_address2, const char* text2,
                                    const char* text3, const char* text4, uint32_t family1,
                                    const uint8_t* address1, uint32_t family2,
                                    const uint8_t* address2) {
  if (switches_[2].load(std::memory_order_relaxed) == 0) return 0;
  counters_[kLvTraffic].fetch_add(1, std::memory_order_relaxed);

  TrafficRecord r;
  std::memset(&r, 0, sizeof r);
  r.code1 = code1;
  r.code2 = code2;
  r.code3 = code3;
  submit::CopyText(r.name, name);
  for (char* c = r.name; *c != '\0'; ++c) {
    if (*c == '\t') *c = '-';
  }
  r.code4 = code4;
  r.code5 = code5;
  r.code6 = code6;
  r.first_time = first_time;
  r.last_time = last_time;
  r.repeat_count = repeat_count;
  submit::CopyText(r.path, path);
  r.code7 = code7;
  r.code8 = code8;
  r.code9 = code9;
  submit::CopyText(r.text1, text1);
  submit::CopyValue16(r.value, value);
  CopyHardwareAddress(r.hw_address1, hw_address1);
  CopyHardwareAddress(r.hw_address2, hw_address2);
  submit::CopyText(r.text2, text2);
  submit::CopyText(r.text3, text3 != nullptr && text3[0] != '\0' ? text3 : kNoText);
  submit::CopyText(r.text4, text4);
  r.family1 = family1;
  submit::CopyValue16(r.address1, address1);
  r.family2 = family2;
  submit::CopyValue16(r.address2, address2);

  if (traffic_damper_.IsEnabled() == 0 || !HasLogFile(kLvTraffic)) {
    return WriteWithRetry(kLvTraffic, &r);
  }

  if (traffic_damper_.GetCount() > kMaxHeldTraffic) {
    FlushDamper(kLvTraffic);
    diag::Reportf("***** lorvan: flush max size 10000 , new size %" PRIu64,
                  traffic_damper_.GetCount());
  }
  void* offered = &r;
  const int32_t taken = traffic_damper_.Submit(offered);
  if (taken == damper::kFolded || taken == 0) return 0;
  return WriteWithRetry(kLvTraffic, &r);
}

int32_t CLorvan::AddTrafficRecord(uint32_t code1, uint32_t code2, uint32_t code3,
                                  const char* name, uint32_t code4, uint32_t code5,
                                  uint32_t code6, uint64_t first_time, uint64_t last_time,
                                  uint32_t repeat_count, const char* path, uint32_t code7,
                                  uint32_t code8, uint32_t code9, const char* text1,
                                  const uint8_t* value, const uint8_t* hw_address1,
                                  const uint8_t* hw_address2, const char* text2,
                                  const char* text3, const char* text4) {
  // The switch test and the counting are left to the longer form, so a record arriving this way is
  // counted once. Both families are passed as 2, with null addresses.
  ILorvan* self = this;
  return self->AddTrafficRecordV2(code1, code2, code3, name, code4, code5, code6, first_time,
                                  last_time, repeat_count, path, code7, code8, code9, text1,
                                  value, hw_address1, hw_address2, text2, text3, text4,
                                  kFamilyInet, /*address1=*/nullptr, kFamilyInet,
                                  /*address2=*/nullptr);
}

}  // namespace lorvan
