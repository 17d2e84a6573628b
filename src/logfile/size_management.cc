// The walks that choose how many records a size or age limit keeps, and
// the compaction that rewrites a log with them.
#include "logfile/size_management.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <vector>

#include "debuglog/diagnostic_sink.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

constexpr size_t kCopyPiece = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ScratchFile = std::unique_ptr<std::FILE, FileCloser>;

// Index position of the n-th record counted back from the newest.
size_t NewestFirst(const LogHeader& h, uint32_t n) {
  const uint64_t count = h.record_count;
  return static_cast<size_t>((h.wrap_index + count - 1 - n) % count);
}

// Copies the slot of `length` bytes at `offset` into `scratch`; bytes past
// the end of the file are copied as zeros, the bytes the file shows there
// once something is written beyond them.  False on a read or write error.
bool CopySlot(std::FILE* file, uint64_t offset, uint32_t length, std::FILE* scratch,
              std::vector<char>& buffer) {
  if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
  std::clearerr(file);
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  uint64_t left = length;
  bool past_end = false;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    size_t got = 0;
    if (!past_end) {
      got = std::fread(buffer.data(), 1, want, file);
      if (got < want) {
        if (std::ferror(file)) return false;
        past_end = true;
      }
    }
    std::fill(buffer.begin() + static_cast<ptrdiff_t>(got),
              buffer.begin() + static_cast<ptrdiff_t>(want), '\0');
    if (std::fwrite(buffer.data(), 1, want, scratch) != want) return false;
    left -= want;
  }
  std::clearerr(file);
  return true;
}

}  // namespace

int32_t CountKeptBySize(LogFile log, uint32_t size, uint32_t* kept) {
  const LogHeader& h = log.header;
  *kept = 0;
  if (h.record_count > log.index.size()) return -101;
  uint64_t sum = kHeaderSize;
  for (uint32_t n = 0; n < h.record_count; ++n) {
    // Past the newest group only while there is room left.
    if (h.wrap_index > 0 && n == h.wrap_index && sum >= size) break;
    RecordFacts facts;
    if (!RecordFactsAt(log, NewestFirst(h, n), false, &facts)) return -101;
    if (sum + facts.length > size) break;
    sum += facts.length;
    ++*kept;
  }
  return 0;
}

int32_t CountKeptByAge(LogFile log, uint32_t days, uint64_t now, uint32_t* kept) {
  const LogHeader& h = log.header;
  *kept = 0;
  if (h.record_count > log.index.size()) return -101;
  int64_t today = 0;
  if (!UtcDayNumber(now, &today)) return -101;
  for (uint32_t n = 0; n < h.record_count; ++n) {
    RecordFacts facts;
    int64_t written = 0;
    if (!RecordFactsAt(log, NewestFirst(h, n), true, &facts)) return -101;
    if (!UtcDayNumber(facts.write_time, &written)) return -101;
    if (today - written >= static_cast<int64_t>(days)) break;
    ++*kept;
  }
  return 0;
}

int32_t CompactLog(LogFile log, uint32_t kept, const char* cut_failure_message) {
  std::FILE* const file = log.file;
  LogHeader& h = log.header;
  if (file == nullptr) return -108;
  if (h.record_count > log.index.size() || kept > h.record_count) return -101;

  ScratchFile scratch(platform::OpenTempFile());
  if (scratch == nullptr) return -106;

  // Every kept slot goes to the scratch file, oldest first.
  std::vector<char> buffer(kCopyPiece);
  const uint64_t count = h.record_count;
  uint64_t total = 0;
  for (uint32_t n = 0; n < kept; ++n) {
    const size_t position = static_cast<size_t>((h.wrap_index + count - kept + n) % count);
    RecordFacts facts;
    if (!RecordFactsAt(log, position, false, &facts)) return -101;
    if (!CopySlot(file, log.index[position], facts.length, scratch.get(), buffer)) return -101;
    total += facts.length;
  }
  // Nothing is cut before every kept byte is safely in the scratch file.
  if (std::fflush(scratch.get()) != 0 || std::ferror(scratch.get())) return -106;

  std::fflush(file);
  std::fseek(file, 0, SEEK_SET);
  if (platform::ResizeFile(file, 0) != 0) diag::Report(cut_failure_message);
  log.cache.Invalidate();

  std::rewind(scratch.get());
  std::clearerr(file);
  if (std::fseek(file, kHeaderSize, SEEK_SET) != 0) return -1;
  uint64_t left = total;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    size_t got = std::fread(buffer.data(), 1, want, scratch.get());
    if (got == 0 || std::fwrite(buffer.data(), 1, got, file) != got) {
      std::clearerr(file);
      return -1;
    }
    left -= got;
  }
  std::fflush(file);
  scratch.reset();

  h.slack = 0;
  h.record_count = kept;
  h.wrap_index = 0;
  BuildRecordIndex(file, h, &log.index, &log.cache);
  return 0;
}

}  // namespace lorvan::logfile
