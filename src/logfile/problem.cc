/*
 * Formats one problem's text into a list entry.
 */
#include "logfile/problem.h"

#include <cstdarg>
#include <cstdio>

namespace lorvan::logfile {

void AddProblem(Problems* problems, uint64_t offset, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 bytes is cut, still NUL-terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  problems->push_back(Problem{offset, text});
}

}  // namespace lorvan::logfile
