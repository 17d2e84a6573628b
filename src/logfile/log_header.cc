#include "logfile/log_header.h"

#include <cstring>

#include "logfile/hex_digits.h"

namespace lorvan::logfile {

LogHeader DefaultHeader(uint32_t kind) {
  LogHeader header{};
  header.kind = kind;
  header.max_size = kind == 3 ? kDefaultPacketMaxSize : kDefaultMaxSize;
  header.max_age = kDefaultMaxAge;
  return header;
}

// "%08x\t%08x\t%08x\t%08x\t%08x\t%016I64x\t%08x\r\n", without the cost of
// a printf on every record write.
void FormatHeader(const LogHeader& h, char out[kHeaderSize]) {
  // Five fields of 9 bytes, one of 17 and a last one of 10 with its CR LF make 72. The fixed width
  // lets WriteHeader replace the line without moving the records behind it.
  char* p = out;
  const uint32_t fields[5] = {h.kind, h.max_size, h.slack, h.record_count, h.wrap_index};
  for (uint32_t field : fields) {
    hex::Put<8>(p, field);
    p[8] = '\t';
    p += 9;
  }
  hex::Put<16>(p, h.last_record_number);
  p[16] = '\t';
  p += 17;
  hex::Put<8>(p, h.max_age);
  p[8] = '\r';
  p[9] = '\n';
}

bool ParseHeader(const char* text, size_t length, LogHeader* header) {
  // The line was once read with sscanf from a NUL-terminated copy of this
  // many bytes; the reading keeps to them.
  constexpr size_t kRead = kHeaderSize * 2;
  size_t n = length < kRead ? length : kRead;
  if (const void* nul = std::memchr(text, '\0', n)) {
    n = static_cast<size_t>(static_cast<const char*>(nul) - text);
  }
  uint64_t values[7];
  size_t at = 0;
  for (uint64_t& value : values) {
    if (!hex::ScanField<hex::Prefix::kAlways, hex::Overflow::kSaturate>(text, n, &at, SIZE_MAX,
                                                                          &value)) {
      return false;
    }
  }
  LogHeader h{};
  h.kind = static_cast<uint32_t>(values[0]);
  h.max_size = static_cast<uint32_t>(values[1]);
  h.slack = static_cast<uint32_t>(values[2]);
  h.record_count = static_cast<uint32_t>(values[3]);
  h.wrap_index = static_cast<uint32_t>(values[4]);
  h.last_record_number = values[5];
  h.max_age = static_cast<uint32_t>(values[6]);
  *header = h;
  return true;
}

bool ReadHeader(platform::File* file, LogHeader* header) {
  if (file == nullptr) return false;
  // The scan reads at most the fields' text; a header line is 72 bytes but
  // a hand-edited one may be longer, so read a little more.
  char line[kHeaderSize * 2];
  const int64_t n = file->ReadAt(0, line, sizeof line);
  return n >= 0 && ParseHeader(line, static_cast<size_t>(n), header);
}

namespace {

// The `digits` hex digits at `at`; false unless all are there and hex.
bool FixedHex(const char* text, size_t length, size_t at, size_t digits, uint64_t* value) {
  if (at + digits > length) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    uint64_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v << 4 | d;
  }
  *value = v;
  return true;
}

}  // namespace

HeaderFields ParseHeaderFields(const char* text, size_t length, uint32_t kind) {
  HeaderFields fields;
  fields.header = DefaultHeader(kind);
  LogHeader& h = fields.header;
  uint64_t v = 0;
  if (FixedHex(text, length, 9, 8, &v) && v > kHeaderSize) {
    h.max_size = static_cast<uint32_t>(v);
    fields.known |= HeaderFields::kMaxSize;
  }
  struct Place {
    size_t at;
    uint32_t* field;
    uint32_t bit;
  };
  const Place places[] = {{18, &h.slack, HeaderFields::kSlack},
                          {27, &h.record_count, HeaderFields::kRecordCount},
                          {36, &h.wrap_index, HeaderFields::kWrapIndex},
                          {62, &h.max_age, HeaderFields::kMaxAge}};
  for (const Place& place : places) {
    if (FixedHex(text, length, place.at, 8, &v)) {
      *place.field = static_cast<uint32_t>(v);
      fields.known |= place.bit;
    }
  }
  if (FixedHex(text, length, 45, 16, &v)) {
    h.last_record_number = v;
    fields.known |= HeaderFields::kLastRecordNumber;
  }
  return fields;
}

HeaderFields ReadHeaderFields(platform::File* file, uint32_t kind) {
  char line[kHeaderSize];
  const int64_t n = file != nullptr ? file->ReadAt(0, line, sizeof line) : -1;
  return ParseHeaderFields(line, n > 0 ? static_cast<size_t>(n) : 0, kind);
}

}  // namespace lorvan::logfile
