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

}  // namespace lorvan::logfile
