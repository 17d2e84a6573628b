// The record writer: placing one record in a main log, re-creating a log
// empty, and the helpers the size management shares.
#include "logfile/record_writer.h"

#include <array>
#include <chrono>
#include <cstring>

#include "logfile/line_format.h"
#include "platform/platform.h"

namespace lorvan::logfile {
namespace {

// Tabs for padding and blanking: 64 blocks of 64 tabs, written as one call.
constexpr size_t kTabBlock = 64;
constexpr size_t kTabRun = 64 * kTabBlock;
constexpr std::array<char, kTabRun> kTabs = [] {
  std::array<char, kTabRun> tabs{};
  tabs.fill('\t');
  return tabs;
}();

// Padding up to this size goes out in the same write as its line.
constexpr uint64_t kInlinePadding = 64 * 1024;

// FILETIME of 1970-01-01 and the last second of 3000-12-31.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
constexpr uint64_t kFileTimePerSecond = 10000000ull;
constexpr int64_t kLastCalendarSecond = 32535215999ll;

// The writer's bytes reach the file through positioned writes, which pass
// the stream by: whatever the stream still holds goes out first.  The log
// stream is unbuffered, so this costs no system call.  Nothing relies on the
// stream position afterwards; every stream read or write seeks first.
bool StreamSettled(std::FILE* file) { return std::fflush(file) == 0; }

bool WriteTabsAt(std::FILE* file, uint64_t offset, uint64_t count) {
  while (count > 0) {
    size_t n = count < kTabRun ? static_cast<size_t>(count) : kTabRun;
    if (!platform::WriteAt(file, static_cast<int64_t>(offset), kTabs.data(), n)) return false;
    offset += n;
    count -= n;
  }
  return true;
}

// The index and the writer's cache change together.
class TrackedIndex {
 public:
  explicit TrackedIndex(LogFile log) : index_(log.index), facts_(log.cache.facts) {}
  void Insert(size_t position, uint32_t offset, const RecordFacts& facts) {
    index_.insert(index_.begin() + static_cast<ptrdiff_t>(position), offset);
    facts_.insert(facts_.begin() + static_cast<ptrdiff_t>(position), facts);
  }
  void Replace(size_t position, uint32_t offset, const RecordFacts& facts) {
    index_[position] = offset;
    facts_[position] = facts;
  }
  void Append(uint32_t offset, const RecordFacts& facts) {
    index_.push_back(offset);
    facts_.push_back(facts);
  }
  void Erase(size_t position, size_t count) {
    auto first = static_cast<ptrdiff_t>(position);
    auto last = static_cast<ptrdiff_t>(position + count);
    index_.erase(index_.begin() + first, index_.begin() + last);
    facts_.erase(facts_.begin() + first, facts_.begin() + last);
  }
  // Drops entries from the end while more than `count` remain (never
  // below one).
  void TrimTo(size_t count) {
    if (count < 1) count = 1;
    if (index_.size() > count) {
      index_.resize(count);
      facts_.resize(count);
    }
  }

 private:
  RecordIndex& index_;
  std::vector<RecordFacts>& facts_;
};

// Writes the line (already in `out`, with inline padding) at `offset` in
// one positioned write, and after it any padding too long to go inline.
// False when a write fails.
bool WriteLineAt(std::FILE* file, uint64_t offset, const std::string& out,
                 uint64_t separate_padding) {
  if (!StreamSettled(file)) return false;
  if (!platform::WriteAt(file, static_cast<int64_t>(offset), out.data(), out.size())) return false;
  return WritePaddingAt(file, offset + out.size(), separate_padding);
}

// Formats the record's line into the cache's buffer with the padding line
// right after it; returns the length of padding too long to go into the
// same write, which the caller writes after the buffer.
uint64_t FormatLineAndPadding(LogFile log, uint32_t kind, void* record, uint32_t length,
                              uint64_t write_time, uint64_t slack) {
  std::string& out = log.cache.line;
  out.clear();
  StripTabs(kind, record);
  AppendRecordLine(&out, kind, record, length, write_time);
  if (slack > kInlinePadding) return slack;
  AppendPadding(&out, slack);
  return 0;
}

}  // namespace

void PrepareLogStream(std::FILE* file) {
  if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
}

void AppendPadding(std::string* out, uint64_t length) {
  if (length == 0) return;
  if (length == 1) {
    out->push_back('\t');
    return;
  }
  out->append(static_cast<size_t>(length - 2), '\t');
  out->append("\r\n", 2);
}

bool WritePaddingAt(std::FILE* file, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  if (length == 1) return WriteTabsAt(file, offset, 1);
  if (!WriteTabsAt(file, offset, length - 2)) return false;
  return platform::WriteAt(file, static_cast<int64_t>(offset + length - 2), "\r\n", 2);
}

bool WriteHeaderAt(std::FILE* file, const LogHeader& header) {
  char line[kHeaderSize];
  FormatHeader(header, line);
  if (!StreamSettled(file)) return false;
  return platform::WriteAt(file, 0, line, kHeaderSize);
}

bool UtcDayNumber(uint64_t filetime, int64_t* day) {
  if (filetime < kUnixEpochFileTime) return false;
  uint64_t seconds = (filetime - kUnixEpochFileTime) / kFileTimePerSecond;
  if (seconds > static_cast<uint64_t>(kLastCalendarSecond)) return false;
  const std::chrono::sys_seconds at{std::chrono::seconds{static_cast<int64_t>(seconds)}};
  *day = std::chrono::floor<std::chrono::days>(at).time_since_epoch().count();
  return true;
}

bool RecordFactsAt(LogFile log, size_t position, bool need_time, RecordFacts* facts) {
  if (position >= log.index.size()) return false;
  log.cache.Track(log.index);
  RecordFacts& known = log.cache.facts[position];
  if (known.length_known && (known.time_known || !need_time)) {
    *facts = known;
    return true;
  }
  const uint32_t offset = log.index[position];
  if (need_time) {
    uint32_t length = 0;
    uint64_t time = 0;
    if (!ReadRecordLengthAndTime(log.file, offset, &length, &time)) return false;
    known.length = length;
    known.write_time = time;
    known.length_known = known.time_known = true;
  } else {
    uint32_t length = 0;
    if (!ReadRecordLength(log.file, offset, &length)) return false;
    known.length = length;
    known.length_known = true;
  }
  *facts = known;
  return true;
}

int32_t OldestRecordAgeDays(LogFile log, uint64_t now, int64_t* days) {
  RecordFacts oldest;
  int64_t today = 0;
  int64_t written = 0;
  if (!RecordFactsAt(log, log.header.wrap_index, true, &oldest)) return -101;
  if (!UtcDayNumber(oldest.write_time, &written) || !UtcDayNumber(now, &today)) return -101;
  *days = today - written;
  return 0;
}

int32_t PlaceRecord(LogFile log, uint32_t kind, void* record, uint64_t write_time) {
  if (kind >= kLvKindCount) return -103;
  std::FILE* const file = log.file;
  if (file == nullptr) return -108;
  LogHeader& h = log.header;
  RecordIndex& x = log.index;
  const uint64_t max_size = h.max_size;
  uint32_t count = h.record_count;
  uint32_t wrap = h.wrap_index;
  if (count > x.size()) return -101;

  ClampDataLength(kind, record);
  const uint32_t length = RecordLength(kind, record);
  if (static_cast<int64_t>(length) > static_cast<int64_t>(max_size) - kHeaderSize) return -102;

  // The newest record and the write position after its slot.
  const size_t newest = wrap > 0 ? wrap - 1 : (count > 0 ? count - 1 : 0);
  if (newest >= x.size()) return -101;
  log.cache.Track(x);
  uint64_t position = x[newest];
  if (count > 0) {
    RecordFacts facts;
    if (!RecordFactsAt(log, newest, false, &facts)) return -101;
    position += facts.length;
  }

  const RecordFacts fresh{length, write_time, true, true};
  // A failed write leaves the file's bytes unknown: what the cache knows of
  // them is dropped.
  auto write_failed = [&] {
    std::clearerr(file);
    log.cache.Invalidate();
    return int32_t{-1};
  };
  TrackedIndex tracked(log);
  uint64_t slack = 0;
  uint64_t offset = 0;  // where the line goes
  uint32_t new_count = 0;
  uint32_t new_wrap = 0;

  if (position + length <= max_size) {
    // After the newest record: cover the older records in the way.
    uint32_t covered = 0;
    uint64_t room = 0;
    for (size_t j = newest + 1; j < count; ++j) {
      if (x[j] < position) return -1;
      room = x[j] - position;
      if (room >= length) break;
      ++covered;
    }
    if (wrap > 0 && room < length) room = max_size - position;
    slack = room > length ? room - length : 0;
    if (slack > max_size) return -1;
    offset = position;
    new_count = count + 1 - covered;
    new_wrap = newest + 2 < new_count ? static_cast<uint32_t>(newest + 2) : 0;

    uint64_t separate = FormatLineAndPadding(log, kind, record, length, write_time, slack);
    if (!WriteLineAt(file, offset, log.cache.line, separate)) return write_failed();

    if (count > 0) {
      if (newest + 1 < x.size()) {
        if (covered == 0) {
          tracked.Insert(newest + 1, static_cast<uint32_t>(offset), fresh);
        } else {
          tracked.Replace(newest + 1, static_cast<uint32_t>(offset), fresh);
        }
      } else {
        tracked.Append(static_cast<uint32_t>(offset), fresh);
      }
    } else {
      log.cache.facts[0] = fresh;
    }
    if (covered > 1) tracked.Erase(newest + 2, covered - 1);
    tracked.TrimTo(new_count);
  } else {
    // Wrapping to the start of the data area.
    if (wrap > 0) {
      // The oldest group is given up; its bytes become tabs.
      if (wrap < count && x[count - 1] > x[wrap]) {
        if (!StreamSettled(file) || !WriteTabsAt(file, x[wrap], x[count - 1] - x[wrap])) {
          return write_failed();
        }
      }
      tracked.TrimTo(wrap);
      count = wrap;
      wrap = 0;
    }
    uint32_t reached = 1;
    uint64_t room = 0;
    bool fits = false;
    for (; reached < count; ++reached) {
      if (x[reached] < x[0]) return -1;
      room = x[reached] - x[0];
      if (room >= length) {
        fits = true;
        break;
      }
    }
    if (!fits) room = max_size - x[0];
    slack = room > length ? room - length : 0;
    if (slack > max_size) return -1;
    offset = x[0];
    new_count = count + 1 - reached;
    new_wrap = new_count < 2 ? 0 : 1;

    uint64_t separate = FormatLineAndPadding(log, kind, record, length, write_time, slack);
    if (!WriteLineAt(file, offset, log.cache.line, separate)) return write_failed();
    if (reached > 1) tracked.Erase(1, reached - 1);
    tracked.TrimTo(new_count);
    log.cache.facts[0] = fresh;
  }

  h.slack = static_cast<uint32_t>(slack);
  h.record_count = new_count;
  h.wrap_index = new_wrap;
  h.last_record_number += 1;
  if (!WriteHeaderAt(file, h)) {
    std::clearerr(file);
    return -1;
  }
  return 0;
}

platform::WriterOpen RecreateLogFile(LogFile log, const std::string& path, uint32_t kind) {
  platform::WriterOpen outcome = platform::WriterOpen::kOpened;
  if (log.file == nullptr) {
    outcome = platform::WriterOpen::kCannotOpen;
    if (!path.empty()) log.file = platform::OpenForWriting(path.c_str(), /*create=*/true, &outcome);
    PrepareLogStream(log.file);
  }
  if (log.file != nullptr) {
    // A failed truncation leaves bytes behind the header that no record of
    // the empty log reaches; the next records overwrite them.
    platform::ResizeFile(log.file, 0);
    std::clearerr(log.file);
  }
  LogHeader& h = log.header;
  h.kind = kind;
  h.slack = 0;
  h.record_count = 0;
  h.wrap_index = 0;
  h.last_record_number = 0;
  if (log.file != nullptr) WriteHeaderAt(log.file, h);
  log.index.assign(1, kHeaderSize);
  log.cache.facts.assign(1, RecordFacts{});
  log.cache.valid = true;
  return outcome;
}

}  // namespace lorvan::logfile
