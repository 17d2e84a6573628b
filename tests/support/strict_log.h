// A strict reading of a main log file, written apart from the library's
// own code: the header's layout walked slot by slot, every slot starting
// with its length and write time and lying inside the maximum size.
#ifndef LORVAN_TESTS_SUPPORT_STRICT_LOG_H_
#define LORVAN_TESTS_SUPPORT_STRICT_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::test {

struct StrictRecord {
  uint64_t number = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint64_t write_time = 0;
  uint32_t code1 = 0;  // the first code after the write time
};

struct StrictLog {
  bool header_ok = false;
  uint32_t kind = 0, max_size = 0, slack = 0, count = 0, wrap = 0, max_age = 0;
  uint64_t last = 0;
  std::vector<StrictRecord> records;  // in record-number order, oldest first
  std::vector<std::string> problems;  // empty when the file is sound
};

// Reads the log at `path` (its whole content in `bytes` when given).
StrictLog ReadStrictLog(const std::string& bytes);
StrictLog ReadStrictLogFile(const std::string& path);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_STRICT_LOG_H_
