/*
 * Parses a main log's bytes into its header and records, collecting problems as text instead of
 * failing. The header is checked first; the slots are then walked in file order, each length
 * giving the next offset, and finally put into record-number order. Reading stops once a slot
 * cannot be followed, and `records` then stays empty although `header_ok` is true.
 */
#include "support/strict_log.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lorvan::test {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits at `at` followed by a tab: exactly `exact` of them, or one to
// eight when `exact` is 0.
bool Number(const std::string& b, size_t* at, size_t exact, uint64_t* value) {
  const size_t most = exact != 0 ? exact : 8;
  size_t n = 0;
  uint64_t v = 0;
  while (*at + n < b.size() && Hex(b[*at + n]) >= 0) {
    // Stops at the first digit too many, so `v` never takes more than 16 digits and cannot
    // overflow. On failure `at` and `value` keep their old contents.
    if (n == most) return false;
    v = (v << 4) | static_cast<uint64_t>(Hex(b[*at + n]));
    ++n;
  }
  if (n == 0 || (exact != 0 && n != exact)) return false;
  if (*at + n >= b.size() || b[*at + n] != '\t') return false;
  *at += n + 1;
  *value = v;
  return true;
}

std::string At(uint64_t offset, const std::string& what) {
  return "offset " + std::to_string(offset) + ": " + what;
}

}  // namespace

StrictLog ReadStrictLog(const std::string& b) {
  StrictLog log;
  // Five 8-digit fields with tabs (45), a 16-digit one with its tab (17), 8 more digits and CR LF
  // make 72.
  if (b.size() < 72) {
    log.problems.push_back("shorter than a header line");
    return log;
  }
  unsigned kind, max_size, slack, count, wrap, age;
  unsigned long long last;
  const std::string line = b.substr(0, 72);
  char tail[3] = {};
  // %2c neither skips white space nor adds a NUL, so it can catch CR LF; the zeroed third byte of
  // `tail` ends the string.
  if (std::sscanf(line.c_str(), "%8x\t%8x\t%8x\t%8x\t%8x\t%16llx\t%8x%2c", &kind, &max_size, &slack,
                  &count, &wrap, &last, &age, tail) != 8 ||
      std::string(tail) != "\r\n") {
    log.problems.push_back("header line does not read");
    return log;
  }
  log.header_ok = true;
  log.kind = kind;
  log.max_size = max_size;
  log.slack = slack;
  log.count = count;
  log.wrap = wrap;
  log.last = last;
  log.max_age = age;
  if (wrap != 0 && wrap >= count) log.problems.push_back("wrap index not below the record count");
  if (last < count) log.problems.push_back("fewer records ever written than live");
  if (!log.problems.empty()) return log;

  std::vector<StrictRecord> in_file;
  uint64_t offset = 72;
  for (uint32_t p = 0; p < count; ++p) {
    StrictRecord r;
    r.offset = static_cast<uint32_t>(offset);
    size_t at = offset;
    uint64_t length = 0, time = 0, code = 0;
    if (!Number(b, &at, 0, &length) || !Number(b, &at, 16, &time)) {
      log.problems.push_back(At(offset, "no record starts here (position " + std::to_string(p) + ")"));
      return log;
    }
    size_t code_at = at;
    while (code_at < b.size() && Hex(b[code_at]) >= 0) code = (code << 4) | Hex(b[code_at++]);
    if (offset + length > max_size) {
      log.problems.push_back(At(offset, "slot runs past the maximum size"));
      return log;
    }
    r.length = static_cast<uint32_t>(length);
    r.write_time = time;
    r.code1 = static_cast<uint32_t>(code);
    in_file.push_back(r);
    offset += length;
    // With count 5 and wrap 2, positions 0 and 1 hold the newest records, so the slack lies after
    // position 1.
    const bool newest = wrap > 0 ? p == wrap - 1 : p == count - 1;
    if (newest && wrap > 0) offset += slack;
  }
  for (uint32_t n = 0; n < count; ++n) {
    // The oldest record sits at `wrap`. With count 5, wrap 2 and last 12, n = 0 takes position 2
    // as number 8, and n = 4 takes position 1 as number 12.
    StrictRecord r = in_file[(wrap + n) % count];
    r.number = last - count + 1 + n;
    log.records.push_back(r);
  }
  return log;
}

StrictLog ReadStrictLogFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    StrictLog log;
    log.problems.push_back("cannot be read");
    return log;
  }
  return ReadStrictLog(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace lorvan::test
