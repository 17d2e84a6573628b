#include "extension/entry_line.h"

#include <utility>

namespace lorvan::extension {
namespace {

namespace hex = logfile::hex;

}  // namespace

void FormatHeader(const HeaderFields& fields, char* out) {
  const int32_t values[6] = {fields.size_limit, fields.free_bytes,   fields.slot_count,
                             fields.last_read,  fields.last_written, fields.age_days};
  for (int i = 0; i < 6; ++i) {
    hex::Put<8>(out + 9 * i, static_cast<uint32_t>(values[i]));
    out[9 * i + 8] = '\t';
  }
  out[53] = '\r';
  out[54] = '\n';
}

bool ParseHeader(const char* bytes, size_t size, HeaderFields* fields, uint32_t* data_start) {
  uint32_t values[6];
  bool exact = size >= kHeaderLength && bytes[53] == '\r' && bytes[54] == '\n';
  for (int i = 0; exact && i < 6; ++i) {
    uint64_t v = 0;
    exact = hex::Fixed(bytes + 9 * i, 8, &v) && (i == 5 || bytes[9 * i + 8] == '\t');
    values[i] = static_cast<uint32_t>(v);
  }
  size_t at = kHeaderLength;
  if (!exact) {
    at = 0;
    for (uint32_t& value : values) {
      uint64_t v = 0;
      if (!hex::ScanField<hex::Prefix::kBeforeDigit>(bytes, size, &at, 8, &v)) return false;
      value = static_cast<uint32_t>(v);
    }
    while (at < size && hex::IsSpace(static_cast<unsigned char>(bytes[at]))) ++at;
  }
  fields->size_limit = static_cast<int32_t>(values[0]);
  fields->free_bytes = static_cast<int32_t>(values[1]);
  fields->slot_count = static_cast<int32_t>(values[2]);
  fields->last_read = static_cast<int32_t>(values[3]);
  fields->last_written = static_cast<int32_t>(values[4]);
  fields->age_days = static_cast<int32_t>(values[5]);
  *data_start = static_cast<uint32_t>(at);
  return true;
}

void FormatPrefix(uint32_t data_length, uint64_t now, uint64_t first_time, uint64_t second_time,
                  uint32_t code, char* out) {
  hex::Put<8>(out, static_cast<uint32_t>(kLineOverhead - 1 + data_length));
  out[8] = '\t';
  hex::Put<16>(out + 9, now);
  out[25] = '\t';
  hex::Put<16>(out + 26, first_time);
  out[42] = '\t';
  hex::Put<16>(out + 43, second_time);
  out[59] = '\t';
  hex::Put<8>(out + 60, code);
  out[68] = '\t';
}

bool ParseEntryLine(std::string_view line, EntryLine* entry) {
  if (line.size() < kLineOverhead || line.substr(line.size() - 2) != "\r\n") return false;
  const char* p = line.data();
  static constexpr size_t kTabs[] = {8, 25, 42, 59, 68};
  for (size_t tab : kTabs) {
    if (p[tab] != '\t') return false;
  }
  uint64_t length = 0;
  uint64_t code = 0;
  EntryLine e;
  if (!hex::Fixed(p, 8, &length) || !hex::Fixed(p + 9, 16, &e.write_time) ||
      !hex::Fixed(p + 26, 16, &e.first_time) || !hex::Fixed(p + 43, 16, &e.second_time) ||
      !hex::Fixed(p + 60, 8, &code)) {
    return false;
  }
  e.length_field = static_cast<uint32_t>(length);
  e.code = static_cast<uint32_t>(code);
  e.data.assign(line.substr(kPrefixLength + 1, line.size() - 2 - (kPrefixLength + 1)));
  *entry = std::move(e);
  return true;
}

}  // namespace lorvan::extension
