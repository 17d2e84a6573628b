// The five Security submissions.  AddSecurityRecordV4 builds the record;
// the shorter forms forward to it through the interface.
#include "logfile/line_format.h"
#include "service/clorvan.h"
#include "service/record_pool.h"
#include "service/serial_number.h"
#include "service/submit_fields.h"
#include "service/text_conversion.h"

namespace lorvan {
namespace {

// Turns the five forms of a security submission into one kind of record. The shorter forms fill in
// fixed values for what they lack and end up in AddSecurityRecordV4, the preset form by way of
// AddSecurityRecord. V4 fills a zeroed record from the pool, adds the product version and serial
// number, and offers it to the security damper. A record the damper does not take is written
// directly, and the damper is flushed after it.
constexpr char kProductVersion[] = "4.7.302.1186";
// Stored in text2 when the host passes null or an empty string; the other texts stay empty in that
// case.
constexpr char kNoText[] = "none";
constexpr uint32_t kFamilyInet = 2;  // the family the shorter forms supply
// The preset form passes these two as code1 and code2, so its callers cannot choose them.
constexpr uint32_t kPresetCode1 = 206;
constexpr uint32_t kPresetCode2 = 7;

// The positions of the record's texts in the line (logfile::TextFields).
enum SecurityText : size_t {
  kMessage,
  kName,
  kPath,
  kText1,
  kText2,
  kText3,
  kText4,
  kLongText1,
  kLongText2,
  kText5,
  kProductVersionText,
  kSerialNumberText,
};

}  // namespace

int32_t CLorvan::AddSecurityRecordV4(
    uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
    const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
    uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
    int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
    const char* text2, const char* text3, uint32_t family1, const uint8_t* address1,
    uint32_t code8, uint32_t family2, const uint8_t* address2, uint32_t code9, uint32_t code10,
    const char* text4, uint32_t code11, const char* long_text1, const char* long_text2,
    const char* text5, uint8_t flag) {
  if (switches_[1].load(std::memory_order_relaxed) == 0) return 0;
  counters_[kLvSecurity].fetch_add(1, std::memory_order_relaxed);

  // Each text's length as it is copied, in the order of the line's texts,
  // carried to the writer and to the pool's clear so that neither measures
  // the record again.  Declared first: the record's holder uses it last.
  logfile::FieldLengths lengths{};
  PooledRecord<SecurityRecord> record(record_pools_[kLvSecurity]);
  if (record.get() == nullptr) return kLvFailed;
  SecurityRecord& r = *record;
  r.code1 = code1;
  r.code2 = code2;
  lengths.text[kMessage] = static_cast<uint32_t>(NormalizeToUtf8Field(r.message, message));
  r.code3 = code3;
  r.code4 = code4;
  lengths.text[kName] = submit::CopyText(r.name, name);
  r.code5 = code5;
  r.code6 = code6;
  r.code7 = code7;
  r.first_time = first_time;
  r.last_time = last_time;
  r.repeat_count = repeat_count;
  lengths.text[kPath] = submit::CopyText(r.path, path);
  r.data_length = lengths.data = submit::CopyData(r.data, data, data_length);
  submit::CopyValue16(r.value1, value1);
  submit::CopyValue16(r.value2, value2);
  lengths.text[kText1] = submit::CopyText(r.text1, text1);
  lengths.text[kText2] =
      submit::CopyText(r.text2, text2 != nullptr && text2[0] != '\0' ? text2 : kNoText);
  lengths.text[kText3] = submit::CopyText(r.text3, text3);
  r.family1 = family1;
  submit::CopyValue16(r.address1, address1);
  r.code8 = code8;
  r.family2 = family2;
  submit::CopyValue16(r.address2, address2);
  r.code9 = code9;
  r.code10 = code10;
  lengths.text[kText4] = submit::CopyText(r.text4, text4);
  r.code11 = code11;
  lengths.text[kLongText1] = submit::CopyText(r.long_text1, long_text1);
  lengths.text[kLongText2] = submit::CopyText(r.long_text2, long_text2);
  // The rest of the fifth text's field is zero already.
  lengths.text[kText5] = submit::CopyText(r.text5, text5);
  r.flag = flag;
  lengths.text[kProductVersionText] = submit::CopyText(r.product_version, kProductVersion);
  serial_number_.CopyTo(r.serial_number);  // a missing value leaves the field empty
  lengths.text[kSerialNumberText] = static_cast<uint32_t>(
      submit::BoundedLength(r.serial_number, sizeof r.serial_number));

  if (OfferToEventDamper(kLvSecurity, record.get())) {
    record.release();  // the damper's now
    return 0;
  }
  record.set_known_lengths(&lengths);
  const int32_t result = WriteWithRetry(kLvSecurity, record.get(), &lengths);
  FlushDamper(kLvSecurity);
  return result;
}

// Takes everything V4 does except text5, which goes in as null and is stored empty.
int32_t CLorvan::AddSecurityRecordV3(
    uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
    const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
    uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
    int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
    const char* text2, const char* text3, uint32_t family1, const uint8_t* address1,
    uint32_t code8, uint32_t family2, const uint8_t* address2, uint32_t code9, uint32_t code10,
    const char* text4, uint32_t code11, const char* long_text1, const char* long_text2,
    uint8_t flag) {
  ILorvan* self = this;
  return self->AddSecurityRecordV4(code1, code2, message, code3, code4, name, code5, code6, code7,
                                   first_time, last_time, repeat_count, path, data, data_length,
                                   value1, value2, text1, text2, text3, family1, address1, code8,
                                   family2, address2, code9, code10, text4, code11, long_text1,
                                   long_text2, /*text5=*/nullptr, flag);
}

// Has text5 but neither the two endpoints nor the fields around them. Both families become 2, the
// addresses sixteen zero bytes each, code8 to code11 become 0, and text4 and the long texts stay
// empty.
int32_t CLorvan::AddSecurityRecordV2(
    uint32_t code1, uint32_t code2, const char* message, uint32_t code3, uint32_t code4,
    const char* name, uint32_t code5, uint32_t code6, uint32_t code7, uint64_t first_time,
    uint64_t last_time, uint32_t repeat_count, const char* path, const void* data,
    int32_t data_length, const uint8_t* value1, const uint8_t* value2, const char* text1,
    const char* text2, const char* text3, const char* text5, uint8_t flag) {
  ILorvan* self = this;
  return self->AddSecurityRecordV4(code1, code2, message, code3, code4, name, code5, code6, code7,
                                   first_time, last_time, repeat_count, path, data, data_length,
                                   value1, value2, text1, text2, text3, kFamilyInet,
                                   /*address1=*/nullptr, /*code8=*/0, kFamilyInet,
                                   /*address2=*/nullptr, /*code9=*/0, /*code10=*/0,
                                   /*text4=*/nullptr, /*code11=*/0, /*long_text1=*/nullptr,
                                   /*long_text2=*/nullptr, text5, flag);
}

// Supplies the same fixed values as AddSecurityRecordV2 and a null text5 as well. It calls V4
// directly, so a change to the defaults in V2 does not reach this form.
int32_t CLorvan::AddSecurityRecord(uint32_t code1, uint32_t code2, const char* message,
                                   uint32_t code3, uint32_t code4, const char* name,
                                   uint32_t code5, uint32_t code6, uint32_t code7,
                                   uint64_t first_time, uint64_t last_time,
                                   uint32_t repeat_count, const char* path, const void* data,
                                   int32_t data_length, const uint8_t* value1,
                                   const uint8_t* value2, const char* text1, const char* text2,
                                   const char* text3, uint8_t flag) {
  ILorvan* self = this;
  return self->AddSecurityRecordV4(code1, code2, message, code3, code4, name, code5, code6, code7,
                                   first_time, last_time, repeat_count, path, data, data_length,
                                   value1, value2, text1, text2, text3, kFamilyInet,
                                   /*address1=*/nullptr, /*code8=*/0, kFamilyInet,
                                   /*address2=*/nullptr, /*code9=*/0, /*code10=*/0,
                                   /*text4=*/nullptr, /*code11=*/0, /*long_text1=*/nullptr,
                                   /*long_text2=*/nullptr, /*text5=*/nullptr, flag);
}

// Goes through two forwards: codes 206 and 7 are added here, AddSecurityRecord adds the endpoint
// defaults, and V4 builds the record. The switch, the count and the damper therefore apply once,
// in V4.
int32_t CLorvan::AddPresetSecurityRecord(const char* message, uint32_t code3, uint32_t code4,
                                         const char* name, uint32_t code5, uint32_t code6,
                                         uint32_t code7, uint64_t first_time, uint64_t last_time,
                                         uint32_t repeat_count, const char* path,
                                         const void* data, int32_t data_length,
                                         const uint8_t* value1, const uint8_t* value2,
                                         const char* text1, const char* text2, const char* text3,
                                         uint8_t flag) {
  ILorvan* self = this;
  return self->AddSecurityRecord(kPresetCode1, kPresetCode2, message, code3, code4, name, code5,
                                 code6, code7, first_time, last_time, repeat_count, path, data,
                                 data_length, value1, value2, text1, text2, text3, flag);
}

}  // namespace lorvan
