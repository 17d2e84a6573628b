#include "logfile/settled_check.h"

#include <string>

#include "logfile/log_view.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

// A write in progress ends well within this.
constexpr uint32_t kSettleMs = 20;

// What tells a change: the header bytes and the size.
std::string Mark(platform::File* file, size_t header_bytes) {
  uint64_t size = 0;
  const int64_t got = file->Size();
  if (got > 0) size = static_cast<uint64_t>(got);
  return platform::ReadBytesAt(*file, 0, header_bytes) + '/' + std::to_string(size);
}

bool Same(const Problems& a, const Problems& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].offset != b[i].offset || a[i].what != b[i].what) return false;
  }
  return true;
}

}  // namespace

Problems CheckSettled(platform::File* file, size_t header_bytes,
                      const std::function<Problems(platform::File*)>& check, uint32_t budget_ms) {
  Problems held;          // the problems of the last unchanged run
  std::string held_mark;  // and the file's mark then
  uint32_t held_since = 0;
  for (uint32_t waited = 0;; ++waited) {
    const std::string before = Mark(file, header_bytes);
    Problems problems = check(file);
    if (problems.empty()) return problems;
    const std::string after = Mark(file, header_bytes);
    if (before == after) {
      if (after == held_mark && Same(problems, held)) {
        if (waited - held_since >= kSettleMs) return problems;
      } else {
        held = problems;
        held_mark = after;
        held_since = waited;
      }
    } else {
      held_mark.clear();
    }
    if (waited >= budget_ms) return problems;
    platform::SleepMilliseconds(1);
  }
}

}  // namespace lorvan::logfile
