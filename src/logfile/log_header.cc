/*
 * Converts the header line between its 72-byte text and a LogHeader, and reads or writes it at
 * offset 0 of a stream. WriteHeader goes through FormatHeader and ReadHeader through ParseHeader,
 * which accepts looser spacing than FormatHeader produces.
 */
#include "logfile/log_header.h"

#include <cinttypes>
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
  char line[kHeaderSize * 2 + 1];
  // Keeps room for the NUL that sscanf needs, as the text comes with a length and may have none.
  size_t n = length < sizeof line - 1 ? length : sizeof line - 1;
  std::memcpy(line, text, n);
  line[n] = '\0';
  LogHeader h{};
  unsigned int kind, max_size, slack, count, wrap, age;
  unsigned long long last;
  // A tab in the format matches any run of white space, even an empty one. The caller's header is
  // assigned only after all seven conversions succeed.
  if (std::sscanf(line, "%x\t%x\t%x\t%x\t%x\t%llx\t%x", &kind, &max_size, &slack, &count, &wrap,
                  &last, &age) != 7) {
    return false;
  }
  h.kind = kind;
  h.max_size = max_size;
  h.slack = slack;
  h.record_count = count;
  h.wrap_index = wrap;
  h.last_record_number = last;
  h.max_age = age;
  *header = h;
  return true;
}

bool WriteHeader(std::FILE* file, const LogHeader& header) {
  char line[kHeaderSize];
  FormatHeader(header, line);
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  if (std::fwrite(line, 1, kHeaderSize, file) != kHeaderSize) return false;
  return std::fflush(file) == 0;
}

bool ReadHeader(std::FILE* file, LogHeader* header) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  // The scan reads at most the fields' text; a header line is 72 bytes but
  // a hand-edited one may be longer, so read a little more.
  char line[kHeaderSize * 2];
  size_t n = std::fread(line, 1, sizeof line, file);
  // A file shorter than 144 bytes sets the end-of-file state here, which must not linger on the
  // stream for its next user.
  std::clearerr(file);
  return ParseHeader(line, n, header);
}

}  // namespace lorvan::logfile
