// One thing wrong with a log file, as the file checks report it.
#ifndef LORVAN_LOGFILE_PROBLEM_H_
#define LORVAN_LOGFILE_PROBLEM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::logfile {

struct Problem {
  uint64_t offset;   // file offset of the first byte that is wrong
  std::string what;  // one sentence, without a trailing period
};

using Problems = std::vector<Problem>;

// Appends a problem whose text is formatted like printf's.
[[gnu::format(printf, 3, 4)]] void AddProblem(Problems* problems, uint64_t offset,
                                              const char* format, ...);

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_PROBLEM_H_
