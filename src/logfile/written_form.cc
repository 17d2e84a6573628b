/*
 * Runs a record through the writer's steps in memory and decodes the resulting line into the
 * output, so no log file is touched.
 */
#include "logfile/written_form.h"

#include <cstring>
#include <string>

#include "logfile/line_format.h"
#include "logfile/record_parse.h"
#include "lorvan/records.h"
#include "lorvan/result_codes.h"

namespace lorvan::logfile {

int32_t DecodeAsWritten(uint32_t kind, void* record, void* out) {
  if (kind >= kLvKindCount) return kLvBadKind;
  // The writer's own steps: clamp, measure, take the tabs out, write.
  ClampDataLength(kind, record);
  FieldLengths lengths;
  const uint32_t length = MeasureRecord(kind, record, &lengths);
  StripTabs(kind, record, &lengths);
  // The time is read from the record's first eight bytes, so every kind's struct must begin with
  // it.
  uint64_t time = 0;
  std::memcpy(&time, record, sizeof time);
  std::string line;
  AppendRecordLine(&line, kind, record, length, time, lengths);
  return DecodeLine(kind, reinterpret_cast<const unsigned char*>(line.data()), line.size(), out,
                    nullptr);
}

}  // namespace lorvan::logfile
